/* Writes nested.cfb with libgsf: nested storages, an empty stream and
 * streams on both sides of the 4096-byte mini-stream cutoff. Byte i of a
 * stream with seed s is (i * 31 + s) & 0xFF. Built and run by
 * make_fixtures.py. */
#include <gsf/gsf.h>
#include <stdlib.h>

static void stream(GsfOutfile* parent, const char* name, int seed, size_t length) {
  GsfOutput* child = gsf_outfile_new_child(parent, name, FALSE);
  guint8* data = g_malloc(length ? length : 1);
  for (size_t i = 0; i < length; ++i) data[i] = (guint8)((i * 31 + seed) & 0xFF);
  if (length) gsf_output_write(child, length, data);
  g_free(data);
  gsf_output_close(child);
  g_object_unref(child);
}

int main(int argc, char** argv) {
  GError* err = NULL;
  if (argc != 2) return 2;
  GsfOutput* out = gsf_output_stdio_new(argv[1], &err);
  if (!out) return 1;
  GsfOutfile* ole = gsf_outfile_msole_new(out);
  stream(ole, "Small", 1, 100);
  stream(ole, "Empty", 0, 0);
  stream(ole, "Edge4095", 2, 4095);
  stream(ole, "Edge4096", 3, 4096);
  stream(ole, "Large", 4, 70000);
  GsfOutfile* inner = GSF_OUTFILE(gsf_outfile_new_child(ole, "Inner", TRUE));
  stream(inner, "Data", 5, 300);
  GsfOutfile* deeper = GSF_OUTFILE(gsf_outfile_new_child(inner, "Deeper", TRUE));
  stream(deeper, "Leaf", 6, 5000);
  gsf_output_close(GSF_OUTPUT(deeper));
  g_object_unref(deeper);
  gsf_output_close(GSF_OUTPUT(inner));
  g_object_unref(inner);
  gsf_output_close(GSF_OUTPUT(ole)); /* also closes the file */
  g_object_unref(ole);
  g_object_unref(out);
  return 0;
}
