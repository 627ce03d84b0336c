// GalacticHeader: the 512-byte main header of an SPC file and its log block,
// as the SPC reader keeps them in the warehouse (an edttGALACTIC_BUFFER node
// below the data set) so that a later save writes them back. A tagged
// record of type 39, version 8.
//
// The header bytes are those of the published "K" layout (little-endian):
//   0 flags          1 version       2 experiment type   3 exponent (signed)
//   4 point count    8 first X (f64) 16 last X (f64)     24 subfile count
//   28 X unit        29 Y unit       30 Z unit           31 post flag
//   32 packed date (minute bits 0-5, hour 6-10, day 11-15, month 16-19,
//      year 20-31)
//   36 resolution (9 bytes)          45 source (9)       54 peak point (u16)
//   56 spare (32)    88 comment (130) 218 axis labels (30)
//   248 log offset   252 modification flags  256 processing code  257 level
//   258 sample injection (u16)       260 factor (f32)    264 method (48)
//   312 Z increment (f32)            316 W-plane count   320 W increment (f32)
//   324 W unit       325 reserved (187)
// The log block (an NVectorChar of one dimension, the record's only child)
// begins with five u32: the size of the log data, the size of the block in
// memory, the offset of the text, and two zero words; the text follows.
//
// Stored part 0: the version word, the 512 header bytes and the key of the
// log block (0 for none). A part of 512 header bytes without the key is read
// as a header without log. The record has one child while its log offset
// field is not 0: the log block (which may be missing).
//
//   GalacticHeader* h = new GalacticHeader;   // check for null
//   h->SetVersion('K'); h->SetPointCount(n); h->SetXRange(400, 500);
//   h->AppendLog(text, length);
#pragma once

#include <vector>

#include "core/ChildSlot.h"
#include "foundation/NVector.h"
#include "foundation/TagRef.h"

class GalacticHeader : public TagRef {
 public:
  static constexpr ULONG kHeaderBytes = 512;
  // The five words at the start of a log block, and the text after them.
  static constexpr ULONG kLogHeaderBytes = 64;

  // Version 8, all header bytes 0, no log.
  GalacticHeader();

  const BYTE* Bytes() const { return m_bHeader; }
  BYTE* Bytes() { return m_bHeader; }
  // The whole header copied from another (the log stays as it is).
  void SetHeader(const GalacticHeader& other);
  void SetHeaderBytes(const BYTE* bytes);

  BYTE GetFlags() const { return m_bHeader[0]; }
  void SetFlags(BYTE flags) { m_bHeader[0] = flags; }
  BYTE GetVersion() const { return m_bHeader[1]; }
  void SetVersion(BYTE version) { m_bHeader[1] = version; }
  signed char GetExponent() const { return static_cast<signed char>(m_bHeader[3]); }
  void SetExponent(signed char exponent) { m_bHeader[3] = static_cast<BYTE>(exponent); }
  ULONG GetPointCount() const;
  void SetPointCount(ULONG count);
  double GetFirstX() const;
  double GetLastX() const;
  void SetXRange(double first, double last);
  ULONG GetSubfileCount() const;
  void SetSubfileCount(ULONG count);
  BYTE GetXUnit() const { return m_bHeader[28]; }
  BYTE GetYUnit() const { return m_bHeader[29]; }
  BYTE GetZUnit() const { return m_bHeader[30]; }
  void SetXUnit(BYTE code) { m_bHeader[28] = code; }
  void SetYUnit(BYTE code) { m_bHeader[29] = code; }
  void SetZUnit(BYTE code) { m_bHeader[30] = code; }
  void SetPeakPoint(USHORT point);
  ULONG GetLogOffset() const;
  void SetLogOffset(ULONG offset);
  ULONG GetWPlaneCount() const;
  void SetWPlaneCount(ULONG count);
  float GetWIncrement() const;
  void SetWIncrement(float increment);

  // The packed date and its parts; each setter writes its bits and keeps
  // the others (a value wider than its bits is cut to them).
  ULONG GetDate() const;
  ULONG GetYear() const { return GetDate() >> 20; }
  ULONG GetMonth() const { return (GetDate() >> 16) & 0xF; }
  ULONG GetDay() const { return (GetDate() >> 11) & 0x1F; }
  ULONG GetHour() const { return (GetDate() >> 6) & 0x1F; }
  ULONG GetMinute() const { return GetDate() & 0x3F; }
  void SetYear(ULONG year) { SetDateBits(20, 12, year); }
  void SetMonth(ULONG month) { SetDateBits(16, 4, month); }
  void SetDay(ULONG day) { SetDateBits(11, 5, day); }
  void SetHour(ULONG hour) { SetDateBits(6, 5, hour); }
  void SetMinute(ULONG minute) { SetDateBits(0, 6, minute); }

  // The resolution text (at most 8 characters, zero-filled, the ninth byte
  // 0) and the comment (the comment and axis-label fields together: at most
  // 159 characters, zero-filled, the last byte 0). Null writes an empty text.
  void SetResolution(const char* text);
  void SetComment(const char* text);

  // ---- log block ----
  NVectorChar* GetLog() const { return m_Log.As<NVectorChar>(); }
  // Replaces the log by a copy of `size` bytes and sets the log offset
  // field to 1 (a log exists). False (nothing changed) when the block cannot
  // be had.
  bool SetLogFromMemory(const BYTE* bytes, ULONG size);
  // Appends `length` bytes of text to the log; without a log a new block of
  // 64 + length bytes is made with its five header words (64, 0, 64, 0, 0)
  // and the log offset field set to 1. The data size grows by the length
  // and the memory size is raised in steps of 4096 until it exceeds the
  // block's byte size. False when the block cannot grow (or a block of
  // fewer than 8 bytes, which has no size words, is held).
  bool AppendLog(const char* text, ULONG length);

  // The header bytes and a copy of the log, to put the record back as it
  // was (a save that did not go through leaves it as it found it).
  struct Snapshot {
    BYTE header[kHeaderBytes];
    std::vector<BYTE> log;
    bool hasLog = false;
  };
  Snapshot TakeSnapshot() const;
  // False when the former log could not be had again (the header bytes are
  // put back all the same).
  bool Restore(const Snapshot& snapshot);

  // ---- entries ----
  static bool DestroyEntry(TagRef* self);
  static ULONG PartSizeEntry(TagRef* self, ULONG part);
  static bool ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy);
  static bool WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy);
  static ULONG ChildCountEntry(TagRef* self);
  static TagRef* GetChildEntry(TagRef* self, ULONG index);
  static bool SetChildEntry(TagRef* self, ULONG index, TagRef* child);

 private:
  void SetDateBits(ULONG shift, ULONG width, ULONG value);
  // Stores the log block (tagged) in place of the current one.
  bool AttachLog(NVectorChar* log);

  BYTE m_bHeader[kHeaderBytes];
  ChildSlot m_Log;
};
