// Developer probes: numbered one-line trace files, a settable append file
// and an empty hook. They never affect results and ignore every failure.
// The probe state is process-wide and unguarded.
#pragma once

// Writes `text` and a newline into a new file "Probe%09d.txt" (current
// folder), numbered by a process-wide counter starting at 0.
void LocationProbe(const char* text);
// With a name: it becomes the append file (the former one is remembered for
// one level of restore) and a non-empty name's file is created empty. With
// null: the remembered name becomes current again and is forgotten.
void SetAppendProbeFile(const char* name);
// The current append-probe file name ("" when none).
const char* GetAppendProbeFile();
// printf-style text appended to the append file as it stands (no newline
// added); nothing when no file is set. Texts longer than 511 characters are
// cut.
void AppendProbe(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Does nothing.
void DebugProbe(const char* text);
