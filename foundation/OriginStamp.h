// OriginStamp: the tagged record (type code 37, version 8) that tells who
// created a piece of data, where and when.
//
// It holds four texts: two identity texts supplied by the host application's
// identity service (or "n/a" when no such service is registered), the
// machine text "computer:user" and the creation time in ctime form without
// its line end. In files the texts are stored scrambled and self-checking:
//
//   part 0  4 bytes            version
//   part 1  8 bytes            packed size 1, packed size 2 (u32 each)
//   part 2  packed size 1      packed block of (host 1, host 2, machine)
//   part 3  packed size 2      packed block of (time, "n/a", "n/a")
//
// Packed block (32-bit little-endian words): total byte size (4 times the
// longest string length plus 12), a check word interleaving 18 bits of the
// byte sum with the 14-bit key, one value word per character position
// ((byte1 << 16 | byte3 << 8 | byte2) plus a running term that starts at the
// key and becomes term * term + 139 before each word), and a closing word
// holding the next running term alone. A block whose check fails (or that is
// malformed) makes the read of its part fail and leaves the texts empty.
// Since the check word keeps only 18 bits of the byte sum, texts whose block
// would reach that sum are never taken (setters refuse them, host texts are
// cut to fit) and never written (the write of the part fails), so that no
// file holds a stamp that cannot be read back.
//
// Host identity service. The first stamp made asks, in order, the ten class
// identifiers of kOriginHostClassIds for an in-process object and queries it
// for IOriginHostIdentity; the first object found is kept for the rest of
// the process. While none is found, every new stamp tries again.
#pragma once

#include "foundation/TagRef.h"
#include "foundation/TagRefTypes.h"
#include "platwin/com.h"

// The host application's identity interface: two methods after IUnknown,
// each returning a NUL-terminated text owned by the service (or null). The
// stamp's host text 1 comes from the second method, host text 2 from the
// first.
inline constexpr IID IID_IOriginHostIdentity = {0x2EF56442, 0x12CC, 0x11D7, {0x97, 0x17, 0x00, 0x02, 0xE3, 0x15, 0xC5, 0x30}};
struct IOriginHostIdentity : IUnknown {
  virtual char* STDMETHODCALLTYPE FirstText() = 0;
  virtual char* STDMETHODCALLTYPE SecondText() = 0;
};

// Class identifiers under which the host application may register its
// identity service, in the order they are tried.
inline constexpr ULONG kOriginHostClassIdCount = 10;
extern const CLSID kOriginHostClassIds[kOriginHostClassIdCount];

// Text of a host string when no identity service answers.
inline constexpr const char kOriginStampNoHost[] = "n/a";
// Size of the machine-text block ("computer:user" and its terminator) and of
// the time-text block.
inline constexpr ULONG kOriginStampMachineBlock = 1024;
inline constexpr ULONG kOriginStampTimeBlock = 26;

class OriginStamp : public TagRef {
 public:
  // Type 37, version 8; host texts from the identity service (or "n/a"),
  // machine text from the computer and user names, time text from now.
  // Host texts too heavy to share a readable block with the machine text
  // are cut to fit (text 1 first). When a text cannot be allocated (heap 3
  // full) it stays empty.
  OriginStamp();

  // Replace one text by a copy; false for null, for a text with which its
  // packed block could not be read back (the byte sum of the block's three
  // texts would reach 2 to the power 18, beyond what the check word keeps),
  // or when the copy cannot be allocated; the old text then stays.
  bool SetHostString1(const char* text) { return Replace(&m_pHost1, text, m_pHost2, m_pMachine); }
  bool SetHostString2(const char* text) { return Replace(&m_pHost2, text, m_pHost1, m_pMachine); }
  bool SetMachineString(const char* text) { return Replace(&m_pMachine, text, m_pHost1, m_pHost2); }
  bool SetTimeString(const char* text) { return Replace(&m_pTime, text, kOriginStampNoHost, kOriginStampNoHost); }

  // Copy at most `length` bytes of a text into `buffer`, always terminated
  // (a longer text is cut); false for a null buffer or length 0.
  bool GetHostString1(char* buffer, ULONG length) const { return Copy(m_pHost1, buffer, length); }
  bool GetHostString2(char* buffer, ULONG length) const { return Copy(m_pHost2, buffer, length); }
  bool GetMachineString(char* buffer, ULONG length) const { return Copy(m_pMachine, buffer, length); }
  bool GetTimeString(char* buffer, ULONG length) const { return Copy(m_pTime, buffer, length); }

  // Byte size of the packed block of three texts (null counts as empty):
  // 4 times the longest length plus 12.
  static ULONG StampPackedSize(const char* s1, const char* s2, const char* s3);
  // True when a block of these texts passes its check when unpacked: their
  // byte sum stays below 2 to the power 18.
  static bool StampPackable(const char* s1, const char* s2, const char* s3);
  // Fills `block` (StampPackedSize bytes) with the texts packed under the
  // low 14 bits of `key`; false for a null block.
  static bool StampPack(void* block, ULONG key, const char* s1, const char* s2, const char* s3);
  // (word 0 - 8) / 4: the capacity each unpacked text needs, terminator
  // included; 0 for a null block or a size word below 12.
  static ULONG StampPackedWordCount(const void* block);
  // Unpacks a block of `blockBytes` bytes into three outputs of
  // StampPackedWordCount bytes each. Returns the block size, or 0 when the
  // block is malformed (size word not a multiple of 4, below 12 or above
  // blockBytes; no closing word; a value word with bits above 23) or the
  // check fails; then all three outputs are empty.
  static ULONG StampUnpack(const void* block, ULONG blockBytes, char* out1, char* out2, char* out3);
  // The same for a block that holds at least the bytes its size word names
  // (a block just read whole, or made by StampPack).
  static ULONG StampUnpack(const void* block, char* out1, char* out2, char* out3);

  // Forgets the cached identity service so that the next stamp looks for it
  // again (for tests that register or unregister a service).
  static void ResetHostIdentityCache();

  // ---- entries ----
  static bool DestroyEntry(TagRef* self);
  static ULONG PartCountEntry(TagRef* self);
  static ULONG PartSizeEntry(TagRef* self, ULONG part);
  static bool ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy);
  static bool WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy);

  // ---- fields after the TagRef fields (texts are heap-3 blocks or null) ----
  char* m_pHost1;
  char* m_pHost2;
  char* m_pMachine;  // at most kOriginStampMachineBlock - 1 characters when made here
  char* m_pTime;     // 24 characters when made here
  ULONG m_uPackedSize1;
  ULONG m_uPackedSize2;

 private:
  static bool Replace(char** slot, const char* text, const char* other1, const char* other2);
  static bool Copy(const char* text, char* buffer, ULONG length);
  // Reads a packed part of `size` bytes into three texts.
  static bool ReadPacked(StreamProxy* proxy, ULONG size, ULONG available, char** t1, char** t2, char** t3);
  static bool WritePacked(StreamProxy* proxy, ULONG key, const char* s1, const char* s2, const char* s3);
};
