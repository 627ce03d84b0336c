// The process-wide error stack: declaring, reading and clearing error
// records, kept in heap 4 so that every module shares one stack.
#include "foundation/ErrorStack.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "foundation/Assert.h"
#include "foundation/ErrorLog.h"
#include "foundation/ErrorRecord.h"
#include "foundation/HeapLib.h"
#include "platwin/win32.h"

namespace errstack {
namespace {

constexpr ULONG kControlMagic1 = 0xE315AB9Cu;
constexpr ULONG kControlMagic2 = 0xD082F467u;
constexpr ULONG kMaxHandle = 32000;
constexpr ULONG kScopeWords = kMaxHandle / 32;
constexpr ULONG kSweepEvery = 100;
constexpr ULONG kDeferredLifetime = 1800;  // seconds
// Messages (severity 0) kept on the stack: nothing clears them (err_ClearAll
// passes over them), and the servers keep their scopes open for life, so a
// host that opens many files posting notes would otherwise keep every one.
// Past kMaxMessages + kMessageSlack the oldest are logged and freed until
// kMaxMessages are left; the slack spreads the walk over many declarations.
constexpr ULONG kMaxMessages = 256;
constexpr ULONG kMessageSlack = 64;
constexpr char kNoSource[] = "No source supplied";

struct DeferredEntry {
  void* block;
  ULONG stamp;  // seconds since 1970, low 32 bits
  DeferredEntry* next;
};

struct ControlBlock {
  ULONG magic1;
  ULONG magic2;
  ULONG highest;  // highest handle issued; 0 while halted
  ULONG scopes[kScopeWords];
  ULONG cleared;  // records cleared since the last halt
  DeferredEntry* deferred;
  // The record carrying the newest marker, or null while the stack is empty.
  // Kept here rather than in a static so that every module's copy of this
  // library sees the same one; set wherever the marker moves.
  Record* newest;
  // Messages (severity 0) on the stack, at most kMaxMessages + kMessageSlack.
  ULONG messages;
};

HANDLE g_heap = nullptr;
ControlBlock* g_control = nullptr;
ULONG g_fixedTime = 0;

ULONG Now() { return g_fixedTime ? g_fixedTime : static_cast<ULONG>(std::time(nullptr)); }

// Finds the control block in the error heap or creates it. The caller holds
// the error-heap lock. The block is never freed, so the pointer is kept.
ControlBlock* Control() {
  if (g_control) return g_control;
  HANDLE heap = Heap();
  PROCESS_HEAP_ENTRY entry{};
  while (HeapWalk(heap, &entry)) {
    if (!(entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) || entry.cbData < sizeof(ControlBlock) + I_BLOCK_HEADER) continue;
    auto* cb = reinterpret_cast<ControlBlock*>(static_cast<unsigned char*>(entry.lpData) + I_BLOCK_HEADER);
    if (cb->magic1 == kControlMagic1 && cb->magic2 == kControlMagic2) {
      g_control = cb;
      return cb;
    }
  }
  auto* cb = static_cast<ControlBlock*>(i_malloc0(sizeof(ControlBlock), heap));
  if (!cb) return nullptr;
  cb->magic1 = kControlMagic1;
  cb->magic2 = kControlMagic2;
  g_control = cb;
  return cb;
}

// Whether `record` is a live busy block of a record's size in the error heap.
// Looks the block up in the heap's own table (constant time) and never reads
// memory the heap does not own; the thread's last-error code is kept.
bool IsRecordBlock(const Record* record) {
  if (!record) return false;
  const DWORD lastError = GetLastError();
  const void* base = reinterpret_cast<const unsigned char*>(record) - I_BLOCK_HEADER;
  const bool ok = HeapSize(Heap(), 0, base) == sizeof(Record) + I_BLOCK_HEADER;
  SetLastError(lastError);
  return ok;
}

// Whether `record` is a live record block carrying the newest marker.
bool IsNewestRecord(const Record* record) {
  if (!IsRecordBlock(record)) return false;
  return record->marker == kNewestMarker && record->severity <= ERR_SEV_CRITICAL && record->source != nullptr;
}

// The newest record found by walking the whole error heap: the busy block of
// a record's size carrying the newest marker. Only used when the control
// block's note of it does not hold.
//
// Texts live in the same heap (source copies, string parameters, handed-out
// copies), and one of a record's size may begin with the marker's bytes. A
// record's severity word is at most 3, so its upper bytes are zero, which no
// text has before its end: such a block is never taken for the newest record.
Record* WalkForNewest() {
  PROCESS_HEAP_ENTRY entry{};
  while (HeapWalk(Heap(), &entry)) {
    if (!(entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) || entry.cbData != sizeof(Record) + I_BLOCK_HEADER) continue;
    auto* record = reinterpret_cast<Record*>(static_cast<unsigned char*>(entry.lpData) + I_BLOCK_HEADER);
    if (record->marker == kNewestMarker && record->severity <= ERR_SEV_CRITICAL && record->source != nullptr)
      return record;
  }
  return nullptr;
}

// The newest record, or null for an empty stack. The caller holds the
// error-heap lock (so the control block exists). The control block's note is
// checked against the heap and the marker; a note that does not hold is
// replaced by a walk of the heap.
Record* Newest() {
  ControlBlock* cb = g_control;
  if (!cb) return WalkForNewest();
  if (!cb->newest || IsNewestRecord(cb->newest)) return cb->newest;
  cb->newest = WalkForNewest();
  return cb->newest;
}

// Notes `record` (null: none) as the newest record. The caller holds the lock.
void SetNewest(Record* record) {
  if (g_control) g_control->newest = record;
}

// Whether `record` is on the stack. A handle that is not a live block of a
// record's size in the error heap is refused before the stack is walked, and
// never read.
bool OnStack(const Record* record) {
  if (!IsRecordBlock(record)) return false;
  for (Record* r = Newest(); r; r = r->older)
    if (r == record) return true;
  return false;
}

// Holds the error-heap lock for its lifetime. `open` tells whether error
// handling is open (at least one scope).
class StackLock {
 public:
  StackLock() : heap_(Heap()), locked_(heap_ && HeapLock(heap_)) {
    control_ = locked_ ? Control() : nullptr;
  }
  ~StackLock() { Unlock(); }
  StackLock(const StackLock&) = delete;
  StackLock& operator=(const StackLock&) = delete;

  bool Locked() const { return control_ != nullptr; }
  bool Open() const { return control_ && control_->highest != 0; }
  ControlBlock* control() const { return control_; }
  // A record of the stack (the argument checked), or null.
  Record* Find(void* handle) const {
    auto* record = static_cast<Record*>(handle);
    return Open() && OnStack(record) ? record : nullptr;
  }
  bool Unlock() {
    if (!locked_) return true;
    locked_ = false;
    return HeapUnlock(heap_) != FALSE;
  }

 private:
  HANDLE heap_;
  bool locked_;
  ControlBlock* control_ = nullptr;
};

void FreeRecord(Record* record, void (*release)(void*)) {
  for (Param* p = record->first; p;) {
    Param* next = p->next;
    release(p->value);
    release(p);
    p = next;
  }
  release(record->source);
  record->marker = 0;
  release(record);
}

void SweepDeferred(ControlBlock* cb) {
  DeferredEntry* previous = cb->deferred;
  if (!previous) return;
  ULONG limit = Now() - kDeferredLifetime;
  for (DeferredEntry* entry = previous->next; entry;) {
    DeferredEntry* next = entry->next;
    if (entry->stamp < limit) {
      previous->next = next;
      i_free0(entry->block);
      i_free0(entry);
    } else {
      previous = entry;
    }
    entry = next;
  }
}

void FreeDeferredList(ControlBlock* cb) {
  for (DeferredEntry* entry = cb->deferred; entry;) {
    DeferredEntry* next = entry->next;
    i_free0(entry->block);
    i_free0(entry);
    entry = next;
  }
  cb->deferred = nullptr;
}

// Frees the messages (severity 0) older than the newest kMaxMessages. Each
// is logged first when logging is on (err_LogRecord has written every older
// unlogged record with the newest one already, or could not). The caller
// holds the lock; the newest record is never among those freed.
void DropOldMessages(ControlBlock* cb) {
  ULONG kept = 0;
  Record* newer = nullptr;
  for (Record* r = Newest(); r;) {
    Record* older = r->older;
    if (r->severity != ERR_SEV_MESSAGE || kept < kMaxMessages) {
      if (r->severity == ERR_SEV_MESSAGE) ++kept;
      newer = r;
    } else {
      VM_ASSERT(newer != nullptr);  // the newest message is always kept
      newer->older = older;
      FreeRecord(r, i_free);
    }
    r = older;
  }
  cb->messages = kept;
}

// Appends one parameter of the given type read from the argument list;
// false for an unknown type or a failed allocation.
bool AppendParam(Record* record, ULONG type, va_list& args) {
  void* value = nullptr;
  switch (type) {
    case ERR_PARAM_STRING: {
      const char* text = va_arg(args, const char*);
      value = CopyText(text ? text : "", ERR_MAX_STRING_PARAM);
      break;
    }
    case ERR_PARAM_INT:
    case ERR_PARAM_UNSIGNED: {
      unsigned int word = va_arg(args, unsigned int);
      if ((value = i_malloc(sizeof word, Heap()))) std::memcpy(value, &word, sizeof word);
      break;
    }
    case ERR_PARAM_FLOAT: {
      float f = static_cast<float>(va_arg(args, double));
      if ((value = i_malloc(sizeof f, Heap()))) std::memcpy(value, &f, sizeof f);
      break;
    }
    case ERR_PARAM_DOUBLE: {
      double d = va_arg(args, double);
      if ((value = i_malloc(sizeof d, Heap()))) std::memcpy(value, &d, sizeof d);
      break;
    }
    case ERR_PARAM_POINTER: {
      void* p = va_arg(args, void*);
      if ((value = i_malloc(sizeof p, Heap()))) std::memcpy(value, &p, sizeof p);
      break;
    }
    default:
      return false;
  }
  if (!value) return false;
  auto* node = static_cast<Param*>(i_malloc0(sizeof(Param), Heap()));
  if (!node) {
    i_free(value);
    return false;
  }
  node->type = type;
  node->value = value;
  if (record->last)
    record->last->next = node;
  else
    record->first = node;
  record->last = node;
  return true;
}

Param* ParamAt(Record* record, ULONG index) {
  Param* p = record->first;
  for (ULONG i = 0; p && i < index; ++i) p = p->next;
  return p;
}

SIZE_T ValueSize(const Param* p) {
  switch (p->type) {
    case ERR_PARAM_STRING: return std::strlen(static_cast<const char*>(p->value)) + 1;
    case ERR_PARAM_INT:
    case ERR_PARAM_UNSIGNED:
    case ERR_PARAM_FLOAT: return 4;
    case ERR_PARAM_DOUBLE: return 8;
    case ERR_PARAM_POINTER: return sizeof(void*);
    default: return 0;
  }
}

// A copy of `size` bytes in the error heap, put on the deferred-free list.
void* HandOut(const void* data, SIZE_T size) {
  void* copy = i_malloc(static_cast<ULONG>(size), Heap());
  if (!copy) return nullptr;
  std::memcpy(copy, data, size);
  DeferFree(copy);
  return copy;
}

}  // namespace

HANDLE Heap() {
  if (!g_heap) g_heap = i_create_heap(I_HEAP_ERRORS, true);
  return g_heap;
}

void DeferFree(void* block) {
  if (!block || !g_control) return;
  auto* entry = static_cast<DeferredEntry*>(i_malloc(sizeof(DeferredEntry), Heap()));
  if (!entry) return;  // the block stays allocated for the life of the process
  entry->block = block;
  entry->stamp = Now();
  entry->next = g_control->deferred;
  g_control->deferred = entry;
}

char* CopyText(const char* text, SIZE_T maxLength) {
  SIZE_T length = strnlen(text, maxLength);
  auto* copy = static_cast<char*>(i_malloc(static_cast<ULONG>(length + 1), Heap()));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace errstack

using namespace errstack;

extern "C" {

ULONG err_StartErrorHandling() {
  StackLock lock;
  if (!lock.Locked()) return 0;
  ControlBlock* cb = lock.control();
  ULONG handle = cb->highest + 1;
  if (handle > kMaxHandle) return 0;
  cb->highest = handle;
  cb->scopes[(handle - 1) / 32] |= 1u << ((handle - 1) % 32);
  return handle;
}

void err_HaltErrorHandling(ULONG handle) {
  StackLock lock;
  if (!lock.Locked()) return;
  ControlBlock* cb = lock.control();
  if (handle == 0 || handle > cb->highest) return;
  ULONG& word = cb->scopes[(handle - 1) / 32];
  ULONG bit = 1u << ((handle - 1) % 32);
  if (!(word & bit)) return;
  word &= ~bit;
  for (ULONG w : cb->scopes)
    if (w) return;
  // The last scope: log what is unwritten, then free everything.
  Record* newest = Newest();
  err_LogRecord(newest);
  cb->highest = 0;
  cb->newest = nullptr;
  for (Record* r = newest; r;) {
    Record* older = r->older;
    FreeRecord(r, i_free);
    r = older;
  }
  FreeDeferredList(cb);
  cb->cleared = 0;
  cb->messages = 0;
}

bool err_IsHalted() {
  StackLock lock;
  return !lock.Open();
}

void* err_Declare(const char* source, ULONG severity, ULONG code, ULONG count, ...) {
  StackLock lock;
  if (!lock.Open()) return nullptr;
  // Allocate first, so that a failure leaves the stack as it was.
  auto* record = static_cast<Record*>(i_malloc0(sizeof(Record), Heap()));
  char* sourceCopy = CopyText(source ? source : kNoSource, static_cast<SIZE_T>(-1));
  if (!record || !sourceCopy) {
    i_free(record);
    i_free(sourceCopy);
    return nullptr;
  }
  Record* former = Newest();
  if (former) former->marker = former->older ? former->older->marker + 1 : 0;
  record->older = former;
  record->marker = kNewestMarker;
  SetNewest(record);
  record->code = code;
  record->severity = severity > ERR_SEV_CRITICAL ? ERR_SEV_CRITICAL : severity;
  record->source = sourceCopy;

  va_list args;
  va_start(args, count);
  bool complete = true;
  for (ULONG i = 0; i < count && complete; ++i) {
    ULONG type = va_arg(args, ULONG);
    complete = AppendParam(record, type, args);
  }
  va_end(args);
  if (!complete) return nullptr;  // stays on the stack, unlogged

  err_LogRecord(record);
  if (record->severity == ERR_SEV_MESSAGE && ++lock.control()->messages > kMaxMessages + kMessageSlack)
    DropOldMessages(lock.control());
  return lock.Unlock() ? record : nullptr;
}

void* err_PostMessage(const char* text) { return text ? err_Declare(text, ERR_SEV_MESSAGE, 0, 0) : nullptr; }

bool err_BoostSeverity(void* handle, ULONG severity) {
  if (severity > ERR_SEV_CRITICAL) severity = ERR_SEV_CRITICAL;
  ULONG old;
  bool note;
  {
    StackLock lock;
    Record* record = lock.Find(handle);
    if (!record || record->severity == 0) return false;
    old = record->severity;
    if (severity <= old) return true;
    record->severity = severity;
    note = (record->code & kLoggedBit) != 0;
  }
  if (note) {
    char text[128];
    std::snprintf(text, sizeof text, "Previously logged error %p boosted from severity %u to severity %u.", handle, old,
                  severity);
    err_PostMessage(text);
  }
  return true;
}

void* err_IsError() {
  StackLock lock;
  if (!lock.Open()) return nullptr;
  for (Record* r = Newest(); r; r = r->older)
    if (r->severity > 0) return r;
  return nullptr;
}

void* err_NextError(void* handle) {
  StackLock lock;
  Record* record = lock.Find(handle);
  if (!record) return nullptr;
  for (Record* r = record->older; r; r = r->older)
    if (r->severity > 0) return r;
  return nullptr;
}

bool err_Clear(void* handle) {
  StackLock lock;
  if (!lock.Open()) return false;
  auto* record = static_cast<Record*>(handle);
  Record* newest = Newest();
  if (!newest || !record) return false;
  if (record == newest) {
    if (record->older) record->older->marker = kNewestMarker;
    SetNewest(record->older);
  } else {
    Record* newer = newest;
    while (newer && newer->older != record) newer = newer->older;
    if (!newer) return false;
    newer->older = record->older;
  }
  // Freed at once: nothing refers to a record's blocks but the record
  // (getters hand out copies), and every function checks a handle against
  // the heap's table of live blocks and the stack before it reads it, so a
  // stale handle is refused, never read.
  ControlBlock* cb = lock.control();
  if (record->severity == ERR_SEV_MESSAGE && cb->messages > 0) --cb->messages;
  FreeRecord(record, i_free);
  if (++cb->cleared % kSweepEvery == 0) SweepDeferred(cb);
  return true;
}

bool err_ClearAll(void* handle) {
  Record* first;
  {
    StackLock lock;
    auto* record = lock.Find(handle);
    if (!record) return false;
    first = record->severity > 0 ? record : static_cast<Record*>(err_NextError(record));
  }
  for (void* r = first; r;) {
    void* next = err_NextError(r);
    if (!err_Clear(r)) return false;
    r = next;
  }
  return true;
}

bool err_GetSource(void* handle, char*& text) {
  text = nullptr;
  StackLock lock;
  Record* record = lock.Find(handle);
  if (!record) return false;
  text = static_cast<char*>(HandOut(record->source, std::strlen(record->source) + 1));
  return text != nullptr;
}

bool err_GetSeverity(void* handle, ULONG& severity) {
  severity = 0;
  StackLock lock;
  Record* record = lock.Find(handle);
  if (!record) return false;
  severity = record->severity;
  return true;
}

bool err_GetCode(void* handle, ULONG& code) {
  code = 0xFFFFFFFFu;
  StackLock lock;
  Record* record = lock.Find(handle);
  if (!record) return false;
  code = record->code & ~kLoggedBit;
  return true;
}

bool err_GetNumParams(void* handle, ULONG& count) {
  count = 0;
  StackLock lock;
  Record* record = lock.Find(handle);
  if (!record) return false;
  for (Param* p = record->first; p; p = p->next) ++count;
  return true;
}

bool err_GetParamType(void* handle, ULONG& type, ULONG index) {
  type = 0;
  StackLock lock;
  Record* record = lock.Find(handle);
  Param* p = record ? ParamAt(record, index) : nullptr;
  if (!p) return false;
  type = p->type;
  return true;
}

bool err_GetParam(void* handle, void*& value, ULONG index) {
  value = nullptr;
  StackLock lock;
  Record* record = lock.Find(handle);
  Param* p = record ? ParamAt(record, index) : nullptr;
  SIZE_T size = p ? ValueSize(p) : 0;
  if (!size) return false;
  value = HandOut(p->value, size);
  return value != nullptr;
}

bool err_GetError(void* handle, char*& text) {
  text = nullptr;
  StackLock lock;
  if (!lock.Open()) return false;
  bool ok = err_FormatMessage(lock.Find(handle), text);
  DeferFree(text);
  return ok;
}

void err_SetFixedTime(ULONG secondsSince1970) { g_fixedTime = secondsSince1970; }

}  // extern "C"
