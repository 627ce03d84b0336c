/* A stand-in for the netCDF library of the "Common Files" folder: it has
   the option word and opens only files whose name holds "fake-ok", and
   lacks every other function of the interface, so that the tests can tell
   that this library was taken before the system's, that its option word
   was cleared, and that a missing function fails the load. */
#include <string.h>

int ncopts = 3; /* fatal | verbose, as the real library starts */
int fake_closes = 0;

int ncopen(const char* path, int mode) {
  (void)mode;
  return strstr(path, "fake-ok") != NULL ? 7 : -1;
}

int ncclose(int id) {
  (void)id;
  ++fake_closes;
  return 0;
}
