// NetCdfModel: the in-memory netCDF model (records, lists, the save's queue
// of pending variables and stamps) and its stored parts.
#include "warehouse/formats/NetCdfModel.h"

#include <algorithm>
#include <cstring>

#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/MessageCodes.h"
#include "foundation/StreamProxy.h"

namespace {

// Byte sizes of the fixed parts of the stored layout, each summed in the order its fields are
// written. The model's header is seven 32-bit words (28 bytes), the version first. A variable's
// head holds id, name, type, dimension count, attribute count and data size; its data, dimension
// ids and attributes follow. Changing a sum without the matching read and write code breaks the
// size checks made while reading.
constexpr ULONG kHeaderBytes = 4 + 24;
constexpr ULONG kDimensionBytes = 4 + kNetCdfNameBytes + 4;
constexpr ULONG kAttributeHeadBytes = kNetCdfNameBytes + 4 + 4;
constexpr ULONG kVariableHeadBytes = 4 + kNetCdfNameBytes + 4 + 4 + 4 + 4;
constexpr char kInjectionStamp[] = "injection_date_time_stamp";

// Precondition of the strcpy calls in the Make functions: a name passing here fits a record's
// buffer with its NUL.
bool ValidName(const char* name) { return name != nullptr && std::strlen(name) <= kNetCdfNameMax; }

// A stored name: kNetCdfNameBytes bytes that must hold their NUL.
bool ReadName(StreamProxy* proxy, char* name) {
  // A full-length field without a NUL is refused, since the name is later handled by strlen and
  // strcpy, which would run past the buffer.
  if (proxy->Read(name, 1, kNetCdfNameBytes) != kNetCdfNameBytes) return false;
  return std::memchr(name, '\0', kNetCdfNameBytes) != nullptr;
}

// Copies the name into a zeroed buffer first, so the bytes stored after the NUL are zeros and not
// leftovers of the record's own buffer.
bool WriteName(StreamProxy* proxy, const char* name) {
  char padded[kNetCdfNameBytes] = {};
  VM_ASSERT(std::memchr(name, '\0', kNetCdfNameBytes) != nullptr);
  std::memcpy(padded, name, std::strlen(name));
  return proxy->Write(padded, 1, kNetCdfNameBytes) == kNetCdfNameBytes;
}

// The product is taken in 64 bits, so a large length cannot wrap before it is compared with a
// limit. An unknown type gives 0 bytes, so callers must test the type separately.
ULONGLONG ValueBytes(LONG type, ULONG length) { return static_cast<ULONGLONG>(length) * NetCdfTypeSize(type); }

// A block of `bytes` from heap 3 holding a copy of `source` (zeros when
// null); null for 0 bytes. `ok` turns false when the block cannot be had.
BYTE* CopyBlock(const void* source, ULONG bytes, bool* ok) {
  // A null result with `ok` unchanged means an empty value, not a failure. `ok` is never set to
  // true here, so callers set it before the call.
  if (bytes == 0) return nullptr;
  auto* block = static_cast<BYTE*>(TagRef::TagRefMalloc(bytes));
  if (block == nullptr) {
    *ok = false;
    return nullptr;
  }
  // With a null source nothing is written here: the zeros promised above have to come from
  // TagRefMalloc itself.
  if (source != nullptr) std::memcpy(block, source, bytes);
  return block;
}

// The last record of a list, or null for an empty one. Lists have no tail pointer, so this walks
// the whole chain.
template <class R>
R* Tail(R* head) {
  while (head != nullptr && head->next != nullptr) head = head->next;
  return head;
}

// Counted from the chain itself, which is why the stored counts rely on this and not on a record's
// numAtts field.
template <class R>
ULONG Length(const R* head) {
  ULONG n = 0;
  for (; head != nullptr; head = head->next) ++n;
  return n;
}

// Puts `record` at the tail of a list.
template <class R>
void Append(R** head, R* record) {
  record->next = nullptr;
  if (*head == nullptr) {
    *head = record;
  } else {
    // Walks to the tail for each record added, so building a list of n records this way takes on
    // the order of n squared steps.
    Tail(*head)->next = record;
  }
}

// The first record of a list with that exact name, or that id.
template <class R>
R* FindNamed(R* head, const char* name) {
  // A null name matches nothing. With duplicate names the record nearest the head wins.
  if (name == nullptr) return nullptr;
  while (head != nullptr && std::strcmp(head->name, name) != 0) head = head->next;
  return head;
}

// Ids need not be unique: the match nearest the head is returned, or null when there is none.
template <class R>
R* FindWithId(R* head, LONG id) {
  while (head != nullptr && head->id != id) head = head->next;
  return head;
}

// Counts from 0 at the head; null when the list has n records or fewer.
template <class R>
R* NthOf(R* head, ULONG n) {
  while (head != nullptr && n-- > 0) head = head->next;
  return head;
}

void FreeAttributes(NetCdfAttribute* att) {
  while (att != nullptr) {
    // The link is read before the record is freed, since it lies inside the record.
    NetCdfAttribute* next = att->next;
    NetCdfModel::FreeAttribute(att);
    att = next;
  }
}

// Frees a whole chain with the variables' attributes and data. The dimensions they point to belong
// to the model's own list and are left alone.
void FreeVariables(NetCdfVariable* var) {
  while (var != nullptr) {
    NetCdfVariable* next = var->next;
    NetCdfModel::FreeVariable(var);
    var = next;
  }
}

// A deep copy of an attribute chain (same order); null with `ok` false when
// some record cannot be had.
NetCdfAttribute* CopyChain(const NetCdfAttribute* chain, bool* ok) {
  NetCdfAttribute* head = nullptr;
  for (const NetCdfAttribute* a = chain; a != nullptr; a = a->next) {
    // MakeAttribute checks name, type and size again, so a record that breaks those limits makes
    // the whole copy fail.
    NetCdfAttribute* copy = NetCdfModel::MakeAttribute(a->name, a->type, a->length, a->value);
    if (copy == nullptr) {
      // The part copied so far is released, so a caller gets either the full chain or nothing. An
      // empty chain also gives null, but with `ok` still true.
      FreeAttributes(head);
      *ok = false;
      return nullptr;
    }
    Append(&head, copy);
  }
  return head;
}

}  // namespace

// Bytes of one element. The 0 for an unknown type doubles as the validity test used by the Make
// functions, ExpectedSize and the readers.
ULONG NetCdfTypeSize(LONG type) {
  switch (type) {
    case kNcByte:
    case kNcChar: return 1;
    case kNcShort: return 2;
    case kNcLong:
    case kNcFloat: return 4;
    case kNcDouble: return 8;
    default: return 0;
  }
}

NetCdfModel::NetCdfModel()
    : m_uCounts{},
      m_pDimensions(nullptr),
      m_pVariables(nullptr),
      m_Global{},
      m_pDataVariable(nullptr),
      m_lDataVariableId(-1),
      m_pPending(nullptr),
      m_pStamps(nullptr),
      m_uStoredVersion(0),
      m_uPartsRead(0) {
  m_uType = TAGREF_TYPE_NETCDF_MODEL;
  m_uVersion = kTagRefReadVersion;
  InstallEntries<NetCdfModel>();
  // The global attributes hang on a variable record of their own, so the attribute code can treat
  // them like a variable's. The -1 in numAtts stands for no attributes yet; the adding code raises
  // it to 0 before counting.
  m_Global.id = kNetCdfGlobalId;
  m_Global.numDims = -1;
  m_Global.numAtts = -1;
}

// ---- records ----------------------------------------------------------------------------

NetCdfDimension* NetCdfModel::MakeDimension(LONG id, const char* name, ULONG size) {
  if (!ValidName(name)) return nullptr;
  auto* dim = static_cast<NetCdfDimension*>(TagRefMalloc(sizeof(NetCdfDimension)));
  if (dim == nullptr) return nullptr;
  dim->id = id;
  std::strcpy(dim->name, name);
  dim->size = size;
  return dim;
}

// Builds an unlinked record with its own copy of the value; a null value leaves a block of the
// right size to be filled later, as ReadAttribute does. Null is returned for a bad name, an
// unknown type, a value over the limit or lack of memory.
NetCdfAttribute* NetCdfModel::MakeAttribute(const char* name, LONG type, ULONG length, const void* value) {
  const ULONGLONG bytes = ValueBytes(type, length);
  if (!ValidName(name) || NetCdfTypeSize(type) == 0 || bytes > kNetCdfMaxValueBytes) return nullptr;
  auto* att = static_cast<NetCdfAttribute*>(TagRefMalloc(sizeof(NetCdfAttribute)));
  if (att == nullptr) return nullptr;
  bool ok = true;
  att->value = CopyBlock(value, static_cast<ULONG>(bytes), &ok);
  if (!ok) {
    // The record has no value block yet, so freeing the record alone is enough.
    TagRefFree(att);
    return nullptr;
  }
  std::strcpy(att->name, name);
  att->type = type;
  att->length = length;
  return att;
}

NetCdfAttribute* NetCdfModel::MakeTextAttribute(const char* name, const char* text) {
  if (text == nullptr) text = "";
  const size_t n = std::strlen(text);
  // The NUL is stored as part of the value, so the text must be shorter than the limit. "abc"
  // becomes a character attribute of length 4.
  if (n >= kNetCdfMaxValueBytes) return nullptr;
  return MakeAttribute(name, kNcChar, static_cast<ULONG>(n + 1), text);
}

// Sets id, name and type only. Dimensions, attributes and data are not assigned here, so
// FreeVariable on a fresh record depends on TagRefMalloc's zeroed memory.
NetCdfVariable* NetCdfModel::MakeVariable(LONG id, const char* name, LONG type) {
  if (!ValidName(name) || NetCdfTypeSize(type) == 0) return nullptr;
  auto* var = static_cast<NetCdfVariable*>(TagRefMalloc(sizeof(NetCdfVariable)));
  if (var == nullptr) return nullptr;
  var->id = id;
  std::strcpy(var->name, name);
  var->type = type;
  return var;
}

// Multiplies the dimension sizes and the element size. A double variable of 3 by 100 has 300
// elements and 2400 bytes; one without dimensions has 1 element; a dimension of size 0 gives 0
// bytes. Either output may be null, and both are left untouched on failure.
bool NetCdfModel::ExpectedSize(const NetCdfVariable* var, ULONG* elements, ULONG* bytes) {
  const ULONG size = NetCdfTypeSize(var->type);
  if (size == 0 || var->numDims < 0 || var->numDims > static_cast<LONG>(kNetCdfMaxDims)) return false;
  ULONGLONG count = 1;
  for (LONG d = 0; d < var->numDims; ++d) {
    if (var->dims[d] == nullptr) return false;
    count *= var->dims[d]->size;
    // Tested after each factor, so the product is refused as soon as it passes the limit instead
    // of growing through the remaining dimensions.
    if (count * size > kNetCdfMaxValueBytes) return false;
  }
  if (elements != nullptr) *elements = static_cast<ULONG>(count);
  if (bytes != nullptr) *bytes = static_cast<ULONG>(count * size);
  return true;
}

// Gives a variable new dimensions and a zeroed data block to match, discarding its old data. The
// dimension records are pointed to, not copied, so they must outlive the variable's use of them.
bool NetCdfModel::ShapeVariable(NetCdfVariable* var, const NetCdfDimension* const* dims, ULONG count) {
  if (var == nullptr || count > kNetCdfMaxDims) return false;
  // The new shape is tried on a copy, so a null dimension, an excessive size or a failed
  // allocation leaves the variable as it was.
  NetCdfVariable shaped = *var;
  shaped.numDims = static_cast<LONG>(count);
  for (ULONG d = 0; d < kNetCdfMaxDims; ++d) {
    shaped.dims[d] = d < count ? const_cast<NetCdfDimension*>(dims[d]) : nullptr;
  }
  ULONG bytes = 0;
  if (!ExpectedSize(&shaped, nullptr, &bytes)) return false;
  bool ok = true;
  BYTE* data = CopyBlock(nullptr, bytes, &ok);
  if (!ok) return false;
  // The old block is freed only once the new one is in hand.
  TagRefFree(var->data);
  std::copy(shaped.dims, shaped.dims + kNetCdfMaxDims, var->dims);
  var->numDims = shaped.numDims;
  var->data = data;
  var->dataSize = bytes;
  return true;
}

void NetCdfModel::FreeAttribute(NetCdfAttribute* att) {
  if (att == nullptr) return;
  TagRefFree(att->value);
  TagRefFree(att);
}

// Accepts null and partly built records, which the copy and read functions rely on when they give
// up midway. The variable must already be off its list, because nothing is unlinked here.
void NetCdfModel::FreeVariable(NetCdfVariable* var) {
  if (var == nullptr) return;
  FreeAttributes(var->atts);
  TagRefFree(var->data);
  TagRefFree(var);
}

// Copies text up to its first NUL, the attribute's length or size - 1 characters, whichever comes
// first, and terminates it. With length 4 and size 3, "abc" comes out as "ab". The output is
// emptied even when the attribute is missing or not text.
bool NetCdfModel::AttributeText(const NetCdfAttribute* att, char* out, ULONG size) {
  if (out == nullptr || size == 0) return false;
  out[0] = '\0';
  if (att == nullptr || att->type != kNcChar) return false;
  const auto* text = reinterpret_cast<const char*>(att->value);
  ULONG n = 0;
  while (n < att->length && n + 1 < size && text[n] != '\0') ++n;
  if (n > 0) std::memcpy(out, text, n);
  out[n] = '\0';
  return true;
}

bool NetCdfModel::SetAttributeText(NetCdfAttribute* att, const char* text) {
  if (att == nullptr) return false;
  if (text == nullptr) text = "";
  const size_t n = std::strlen(text);
  if (n >= kNetCdfMaxValueBytes) return false;
  bool ok = true;
  // The new value is copied before the old one is freed, so a failed allocation keeps the old
  // value, and `text` may point into that old value.
  BYTE* value = CopyBlock(text, static_cast<ULONG>(n + 1), &ok);
  if (!ok) return false;
  TagRefFree(att->value);
  att->value = value;
  // The type is set as well, because the attribute may have held numbers before.
  att->type = kNcChar;
  att->length = static_cast<ULONG>(n + 1);
  return true;
}

// ---- building ---------------------------------------------------------------------------

void NetCdfModel::AddDimension(NetCdfDimension* dim) {
  VM_ASSERT(dim != nullptr);
  // New records go to the head, so the list runs from the last added to the first. Renumber counts
  // its ids down to suit this order.
  dim->next = m_pDimensions;
  m_pDimensions = dim;
}

// Takes ownership of the variable only when it returns true; after false the caller still has to
// free it.
bool NetCdfModel::AddVariable(NetCdfVariable* var, bool pending) {
  if (var == nullptr) return false;
  if (!pending) {
    var->next = m_pVariables;
    m_pVariables = var;
    return true;
  }
  // A pending variable's data block later replaces the data variable's block whole, so a data
  // variable must be selected first and the byte sizes must agree.
  if (m_pDataVariable == nullptr || var->dataSize != m_pDataVariable->dataSize) return false;
  var->next = m_pPending;
  m_pPending = var;
  return true;
}

void NetCdfModel::AddAttribute(NetCdfVariable* var, NetCdfAttribute* att) {
  VM_ASSERT(att != nullptr);
  if (var == nullptr) var = &m_Global;
  att->next = var->atts;
  var->atts = att;
  // A count of -1 is raised to 0 first, so the first attribute gives 1 and not 0.
  var->numAtts = std::max<LONG>(var->numAtts, 0) + 1;
}

bool NetCdfModel::CopyAttributes(NetCdfVariable* var, const NetCdfAttribute* chain) {
  if (var == nullptr) var = &m_Global;
  bool ok = true;
  NetCdfAttribute* copy = CopyChain(chain, &ok);
  if (!ok) return false;
  if (copy == nullptr) return true;
  const LONG copied = static_cast<LONG>(Length(copy));
  // The copies keep their order and go in front of the attributes already there. Names are not
  // compared, so a duplicate in front hides the older one from FindAttribute.
  Tail(copy)->next = var->atts;
  var->atts = copy;
  var->numAtts = std::max<LONG>(var->numAtts, 0) + copied;
  return true;
}

// Copies the chain in order, ids included, and links it in front of the existing dimensions only
// when complete; on failure the model is unchanged.
bool NetCdfModel::CopyDimensions(const NetCdfDimension* chain) {
  NetCdfDimension* head = nullptr;
  for (const NetCdfDimension* d = chain; d != nullptr; d = d->next) {
    NetCdfDimension* copy = MakeDimension(d->id, d->name, d->size);
    if (copy == nullptr) {
      while (head != nullptr) {
        NetCdfDimension* next = head->next;
        TagRefFree(head);
        head = next;
      }
      return false;
    }
    Append(&head, copy);
  }
  if (head == nullptr) return true;
  Tail(head)->next = m_pDimensions;
  m_pDimensions = head;
  return true;
}

// Deep-copies a variable, possibly from another model, to the head of the variable list. On
// failure the partial copy is freed and the list is untouched.
bool NetCdfModel::CopyVariable(const NetCdfVariable* source) {
  if (source == nullptr) return false;
  NetCdfVariable* copy = MakeVariable(source->id, source->name, source->type);
  if (copy == nullptr) return false;
  // The count is checked before the loop, since it bounds the index into the fixed dims array.
  bool ok = source->numDims >= 0 && source->numDims <= static_cast<LONG>(kNetCdfMaxDims);
  for (LONG d = 0; ok && d < source->numDims; ++d) {
    // The copy must point to this model's dimensions, not the source's, so they are looked up by
    // id. Dimensions therefore have to be copied before the variables that use them.
    copy->dims[d] = source->dims[d] != nullptr ? FindDimensionById(source->dims[d]->id) : nullptr;
    ok = copy->dims[d] != nullptr;
  }
  if (ok) {
    copy->numDims = source->numDims;
    copy->atts = CopyChain(source->atts, &ok);
    copy->numAtts = source->numAtts;
  }
  if (ok) {
    copy->data = CopyBlock(source->data, source->dataSize, &ok);
    copy->dataSize = source->dataSize;
  }
  if (!ok) {
    FreeVariable(copy);
    return false;
  }
  AddVariable(copy, false);
  return true;
}

bool NetCdfModel::AddStamp(const char* text) {
  if (text == nullptr) return false;
  auto* stamp = static_cast<NetCdfStamp*>(TagRefMalloc(sizeof(NetCdfStamp)));
  if (stamp == nullptr) return false;
  // Copies a fixed number of bytes without stopping at a NUL, so `text` must point to at least
  // kNetCdfStampBytes readable bytes.
  std::memcpy(stamp->text, text, kNetCdfStampBytes);
  stamp->next = m_pStamps;
  m_pStamps = stamp;
  return true;
}

bool NetCdfModel::SetGlobalText(const char* name, const char* text) {
  // An existing attribute is changed in place, which keeps its position in the list and leaves
  // numAtts alone.
  if (NetCdfAttribute* att = FindAttribute(nullptr, name)) return SetAttributeText(att, text);
  NetCdfAttribute* att = MakeTextAttribute(name, text);
  if (att == nullptr) return false;
  AddAttribute(nullptr, att);
  return true;
}

// Builds the copy in dependency order: dimensions, global attributes, variables, the data
// variable, then the pending queue and stamps. Once a step fails the later ones are skipped and
// the partial copy is deleted.
NetCdfModel* NetCdfModel::Clone() const {
  auto* copy = new NetCdfModel;
  if (copy == nullptr) {
    err_DeclareCode("Storvik NetCdfModel::Clone", ERR_CODE_HEAP_ALLOCATION);
    return nullptr;
  }
  bool ok = copy->CopyDimensions(m_pDimensions) && copy->CopyAttributes(nullptr, m_Global.atts);
  // CopyAttributes has counted the copies itself; the source's own figure replaces that count.
  copy->m_Global.numAtts = m_Global.numAtts;
  // Variables from the tail, so that the copies keep the order.
  const ULONG count = Length(m_pVariables);
  // CopyVariable adds at the head, so starting with the last one reproduces the order: from A, B,
  // C it copies C, then B, then A.
  for (ULONG i = count; ok && i-- > 0;) ok = copy->CopyVariable(NthOf(m_pVariables, i));
  if (ok && m_pDataVariable != nullptr) {
    // The data variable by position, since ids need not be unique.
    ULONG at = 0;
    // Relies on the data variable being a member of m_pVariables; the walk has no other end.
    for (const NetCdfVariable* v = m_pVariables; v != m_pDataVariable; v = v->next) ++at;
    copy->m_pDataVariable = NthOf(copy->m_pVariables, at);
    copy->m_lDataVariableId = m_lDataVariableId;
  }
  const ULONG pending = Length(m_pPending);
  // Must come after the data variable is set, because AddVariable compares a pending variable's
  // size with it.
  for (ULONG i = pending; ok && i-- > 0;) {
    const NetCdfVariable* source = NthOf(m_pPending, i);
    ok = copy->CopyVariable(source);
    if (ok) {
      // CopyVariable has just put the copy at the head of the ordinary list, so it is taken off
      // there and queued instead.
      NetCdfVariable* moved = copy->m_pVariables;
      copy->m_pVariables = moved->next;
      ok = copy->AddVariable(moved, true);
      // AddVariable refused it and it is already off the list, so nothing else would free it.
      if (!ok) FreeVariable(moved);
    }
  }
  const ULONG stamps = Length(m_pStamps);
  for (ULONG i = stamps; ok && i-- > 0;) ok = copy->AddStamp(NthOf(m_pStamps, i)->text);
  if (!ok) {
    copy->DeleteIfUntagged();
    return nullptr;
  }
  return copy;
}

// ---- lookups ----------------------------------------------------------------------------

NetCdfAttribute* NetCdfModel::FindAttribute(const NetCdfVariable* var, const char* name) const {
  // A null variable means the global attributes, as in AddAttribute and CopyAttributes.
  return FindNamed((var != nullptr ? var : &m_Global)->atts, name);
}

NetCdfDimension* NetCdfModel::FindDimensionById(LONG id) const { return FindWithId(m_pDimensions, id); }

NetCdfDimension* NetCdfModel::FindDimensionByName(const char* name) const { return FindNamed(m_pDimensions, name); }

NetCdfVariable* NetCdfModel::FindVariableById(LONG id) const { return FindWithId(m_pVariables, id); }

NetCdfVariable* NetCdfModel::FindVariableByName(const char* name) const { return FindNamed(m_pVariables, name); }

// ---- the save's queue -------------------------------------------------------------------

bool NetCdfModel::SelectDataVariable(const NetCdfVariable* var) {
  if (m_pDataVariable != nullptr || var == nullptr) return false;
  // The argument may come from another model, so the pointer kept is this model's own record with
  // the same id. A choice once made is not replaced here; FreeAll clears it.
  NetCdfVariable* own = FindVariableById(var->id);
  if (own == nullptr) return false;
  m_pDataVariable = own;
  m_lDataVariableId = own->id;
  return true;
}

// The data variable's present block counts as one, so the result is 1 with an empty queue.
ULONG NetCdfModel::PendingCount() const { return 1 + Length(m_pPending); }

// Moves the head of the queue into the data variable, updates the matching global attributes and
// uses up one stamp. Both lists are filled at the head, so the entry added last is applied first.
bool NetCdfModel::ApplyPending() {
  NetCdfVariable* next = m_pPending;
  // Checked before anything is unlinked, so a refusal leaves the queue and the data variable
  // unchanged.
  if (m_pDataVariable == nullptr || next == nullptr || next->dataSize != m_pDataVariable->dataSize) return false;
  m_pPending = next->next;
  TagRefFree(m_pDataVariable->data);
  // The block changes owner instead of being copied. The pending record's pointer is cleared, or
  // FreeVariable below would free data now in use; the data variable's dataSize stays right
  // because the sizes are equal.
  m_pDataVariable->data = next->data;
  next->data = nullptr;
  next->dataSize = 0;
  for (NetCdfAttribute* a = next->atts; a != nullptr; a = a->next) {
    NetCdfAttribute* global = FindAttribute(nullptr, a->name);
    // Only attributes the model already has globally are updated; the others are freed with the
    // pending record.
    if (global == nullptr) continue;
    // The value moves over with its type, so that length and element size
    // keep describing it.
    TagRefFree(global->value);
    global->value = a->value;
    global->type = a->type;
    global->length = a->length;
    // Ownership of the value has moved, so the old holder must not free it.
    a->value = nullptr;
    a->length = 0;
  }
  FreeVariable(next);
  if (NetCdfStamp* stamp = m_pStamps) {
    m_pStamps = stamp->next;
    NetCdfAttribute* target = FindAttribute(nullptr, kInjectionStamp);
    // The stamp overwrites the attribute's value in place, cut to what fits: an attribute of 10
    // characters takes at most 10 bytes. Type and length stay, and this follows the attribute
    // updates, so the stamp has the last word.
    const ULONGLONG room = target != nullptr ? ValueBytes(target->type, target->length) : 0;
    if (room > 0) {
      std::memcpy(target->value, stamp->text, static_cast<size_t>(std::min<ULONGLONG>(room, kNetCdfStampBytes)));
    }
    // The stamp is used up even when no such attribute exists, which keeps stamps in step with the
    // pending variables.
    TagRefFree(stamp);
  }
  return true;
}

// Numbers both lists so that the tail, the record added first, gets 0: with three dimensions the
// ids from the head are 2, 1, 0. Variables point to dimension records, so their references follow;
// pending variables keep their own ids. If either list is empty nothing changes.
bool NetCdfModel::Renumber() {
  const ULONG dims = Length(m_pDimensions);
  const ULONG vars = Length(m_pVariables);
  if (dims == 0 || vars == 0) return false;
  LONG id = static_cast<LONG>(dims);
  for (NetCdfDimension* d = m_pDimensions; d != nullptr; d = d->next) d->id = --id;
  id = static_cast<LONG>(vars);
  for (NetCdfVariable* v = m_pVariables; v != nullptr; v = v->next) v->id = --id;
  // The remembered id must follow the record, or a later lookup could find a different variable.
  if (m_pDataVariable != nullptr) m_lDataVariableId = m_pDataVariable->id;
  return true;
}

// ---- entries ----------------------------------------------------------------------------

void NetCdfModel::FreeAll() {
  while (m_pDimensions != nullptr) {
    NetCdfDimension* next = m_pDimensions->next;
    TagRefFree(m_pDimensions);
    m_pDimensions = next;
  }
  FreeVariables(m_pVariables);
  m_pVariables = nullptr;
  FreeAttributes(m_Global.atts);
  m_Global.atts = nullptr;
  m_Global.numAtts = -1;
  FreeVariables(m_pPending);
  m_pPending = nullptr;
  while (m_pStamps != nullptr) {
    NetCdfStamp* next = m_pStamps->next;
    TagRefFree(m_pStamps);
    m_pStamps = next;
  }
  // This pointed into the variable list just freed, so it is cleared and not freed.
  m_pDataVariable = nullptr;
  m_lDataVariableId = -1;
}

bool NetCdfModel::DestroyEntry(TagRef* self) {
  // The lists are released first, while the object that holds them still exists.
  static_cast<NetCdfModel*>(self)->FreeAll();
  return BaseDestroy(self);
}

void NetCdfModel::CountLists() {
  // The counts are in the header's stored order: globals, dimensions, variables, pending, stamps.
  // KindOf lays the parts out in a different order, so the indexes must not be mixed up.
  m_uCounts[0] = Length(m_Global.atts);
  m_uCounts[1] = Length(m_pDimensions);
  m_uCounts[2] = Length(m_pVariables);
  m_uCounts[3] = Length(m_pPending);
  m_uCounts[4] = Length(m_pStamps);
}

// Maps a part number to its list and the position in it. With 2 dimensions, 3 globals and 1
// variable, parts 1-2 are dimensions, 3-5 globals and 6 the variable, so part 4 is global number
// 1, counting from 0. The counts must be current: from CountLists when saving, from the stored
// header when reading.
NetCdfModel::PartKind NetCdfModel::KindOf(ULONG part, ULONG* index) const {
  if (part == 0) return PartKind::kHeader;
  ULONGLONG first = 1;
  // Dimensions come first because variables name them by id, and variables precede the pending
  // ones, whose size is checked against the data variable.
  const PartKind order[5] = {PartKind::kDimension, PartKind::kGlobal, PartKind::kVariable, PartKind::kPending,
                             PartKind::kStamp};
  const ULONG counts[5] = {m_uCounts[1], m_uCounts[0], m_uCounts[2], m_uCounts[3], m_uCounts[4]};
  for (int k = 0; k < 5; ++k) {
    if (part < first + counts[k]) {
      *index = static_cast<ULONG>(part - first);
      return order[k];
    }
    first += counts[k];
  }
  return PartKind::kNone;
}

ULONG NetCdfModel::PartCountEntry(TagRef* self) {
  auto* m = static_cast<NetCdfModel*>(self);
  // The lists may have changed since the last call, so they are counted again; the size and write
  // entries do the same.
  m->CountLists();
  const ULONGLONG parts =
      1ull + m->m_uCounts[0] + m->m_uCounts[1] + m->m_uCounts[2] + m->m_uCounts[3] + m->m_uCounts[4];
  return parts > 0xFFFFFFFFull ? 0 : static_cast<ULONG>(parts);
}

ULONGLONG NetCdfModel::AttributePartBytes(const NetCdfAttribute* att) {
  return kAttributeHeadBytes + ValueBytes(att->type, att->length);
}

ULONGLONG NetCdfModel::VariablePartBytes(const NetCdfVariable* var) {
  // Must match what WriteVariable writes: the head, the data, 4 bytes per dimension id, then the
  // attributes. A negative dimension count adds nothing.
  ULONGLONG bytes = kVariableHeadBytes + static_cast<ULONGLONG>(var->dataSize) +
                    4ull * static_cast<ULONGLONG>(std::max<LONG>(var->numDims, 0));
  for (const NetCdfAttribute* a = var->atts; a != nullptr; a = a->next) bytes += AttributePartBytes(a);
  return bytes;
}

ULONG NetCdfModel::PartSizeEntry(TagRef* self, ULONG part) {
  auto* m = static_cast<NetCdfModel*>(self);
  m->CountLists();
  ULONG index = 0;
  ULONGLONG bytes = 0;
  // The lists were counted just above, so an index from KindOf names an existing record and NthOf
  // does not return null here.
  switch (m->KindOf(part, &index)) {
    case PartKind::kHeader: bytes = kHeaderBytes; break;
    case PartKind::kDimension: bytes = kDimensionBytes; break;
    case PartKind::kGlobal: bytes = AttributePartBytes(NthOf(m->m_Global.atts, index)); break;
    case PartKind::kVariable: bytes = VariablePartBytes(NthOf(m->m_pVariables, index)); break;
    case PartKind::kPending: bytes = VariablePartBytes(NthOf(m->m_pPending, index)); break;
    case PartKind::kStamp: bytes = kNetCdfStampBytes; break;
    case PartKind::kNone: bytes = 0; break;
  }
  // A part beyond 32 bits cannot be stored; WritePart refuses it.
  return bytes > 0xFFFFFFFFull ? 0 : static_cast<ULONG>(bytes);
}

bool NetCdfModel::WriteAttribute(const NetCdfAttribute* att, StreamProxy* proxy) {
  const ULONGLONG bytes = ValueBytes(att->type, att->length);
  VM_ASSERT(NetCdfTypeSize(att->type) != 0 && (bytes == 0 || att->value != nullptr));
  const ULONG words[2] = {static_cast<ULONG>(att->type), att->length};
  return WriteName(proxy, att->name) && proxy->WriteU32Array(words, 2) &&
         (bytes == 0 || proxy->Write(att->value, 1, static_cast<SIZE_T>(bytes)) == bytes);
}

bool NetCdfModel::WriteVariable(const NetCdfVariable* var, StreamProxy* proxy) {
  // Refused before the first byte is written, so an oversized variable leaves no partial part
  // behind.
  if (VariablePartBytes(var) > 0xFFFFFFFFull) return false;
  ULONG expected = 0;
  VM_ASSERT(ExpectedSize(var, nullptr, &expected) && expected == var->dataSize);
  // Taken from the chain, since this is the number of attributes that will follow in the part,
  // whatever the numAtts field holds.
  const ULONG numAtts = Length(var->atts);
  if (!proxy->WriteU32(static_cast<ULONG>(var->id)) || !WriteName(proxy, var->name)) return false;
  const ULONG words[4] = {static_cast<ULONG>(var->type), static_cast<ULONG>(var->numDims), numAtts, var->dataSize};
  if (!proxy->WriteU32Array(words, 4)) return false;
  if (var->dataSize > 0 && proxy->Write(var->data, 1, var->dataSize) != var->dataSize) return false;
  for (LONG d = 0; d < var->numDims; ++d) {
    // Dimensions are stored by id and found again by id on reading, so ids must be distinct for
    // each reference to come back to the same record.
    if (!proxy->WriteU32(static_cast<ULONG>(var->dims[d]->id))) return false;
  }
  for (const NetCdfAttribute* a = var->atts; a != nullptr; a = a->next) {
    if (!WriteAttribute(a, proxy)) return false;
  }
  return true;
}

bool NetCdfModel::WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy) {
  auto* m = static_cast<NetCdfModel*>(self);
  if (proxy == nullptr) return false;
  m->CountLists();
  ULONG index = 0;
  switch (m->KindOf(part, &index)) {
    case PartKind::kHeader: {
      // Our own layout version, whatever the version word says (a read
      // record carries 8).
      const LONG dataId = m->m_pDataVariable != nullptr ? m->m_pDataVariable->id : -1;
      // Seven words, 28 bytes in all, matching kHeaderBytes. ReadPartEntry takes them back in this
      // order: version, four list counts, the data variable's id (-1 for none) and the stamp
      // count.
      const ULONG words[7] = {kNetCdfModelStoredVersion, m->m_uCounts[0], m->m_uCounts[1], m->m_uCounts[2],
                              m->m_uCounts[3], static_cast<ULONG>(dataId), m->m_uCounts[4]};
      return proxy->WriteU32Array(words, 7);
    }
    case PartKind::kDimension: {
      const NetCdfDimension* d = NthOf(m->m_pDimensions, index);
      return proxy->WriteU32(static_cast<ULONG>(d->id)) && WriteName(proxy, d->name) && proxy->WriteU32(d->size);
    }
    case PartKind::kGlobal: {
      const NetCdfAttribute* a = NthOf(m->m_Global.atts, index);
      return AttributePartBytes(a) <= 0xFFFFFFFFull && WriteAttribute(a, proxy);
    }
    case PartKind::kVariable: return WriteVariable(NthOf(m->m_pVariables, index), proxy);
    case PartKind::kPending: return WriteVariable(NthOf(m->m_pPending, index), proxy);
    case PartKind::kStamp: {
      // From the tail to the head, so that reading (each at the head)
      // restores the order.
      const NetCdfStamp* s = NthOf(m->m_pStamps, m->m_uCounts[4] - 1 - index);
      return proxy->Write(s->text, 1, kNetCdfStampBytes) == kNetCdfStampBytes;
    }
    case PartKind::kNone: break;
  }
  return false;
}

// Reads one attribute and lowers `left` by the bytes it took, so a caller can read several from
// one part. Null means the data did not fit or was invalid; the stream may then have advanced.
NetCdfAttribute* NetCdfModel::ReadAttribute(ULONGLONG* left, StreamProxy* proxy) const {
  if (*left < kAttributeHeadBytes) return nullptr;
  char name[kNetCdfNameBytes];
  ULONG words[2] = {};
  if (!ReadName(proxy, name) || !proxy->ReadU32Array(words, 2)) return nullptr;
  *left -= kAttributeHeadBytes;
  const LONG type = static_cast<LONG>(words[0]);
  const ULONG length = words[1];
  const ULONGLONG whole = ValueBytes(type, length);
  // Records of an older layout hold `length` bytes whatever the element size. Three doubles take
  // 24 bytes in the current layout but 3 in an older one, where the rest of the 24-byte block is
  // not read.
  const ULONGLONG stored = m_uStoredVersion >= kNetCdfModelStoredVersion ? whole : length;
  // The sizes are checked against the limit and the bytes left before memory is asked for.
  if (NetCdfTypeSize(type) == 0 || whole > kNetCdfMaxValueBytes || stored > *left) return nullptr;
  NetCdfAttribute* att = MakeAttribute(name, type, length, nullptr);
  if (att == nullptr) return nullptr;
  if (stored > 0 && proxy->Read(att->value, 1, static_cast<SIZE_T>(stored)) != stored) {
    FreeAttribute(att);
    return nullptr;
  }
  *left -= stored;
  return att;
}

// Rebuilds one variable from its part. Sizes are checked against the part's bytes before the data
// block is allocated, and the dimensions must already be in the model. The caller links the result
// into a list.
NetCdfVariable* NetCdfModel::ReadVariable(ULONG availableBytes, StreamProxy* proxy) const {
  if (availableBytes < kVariableHeadBytes) return nullptr;
  ULONG id = 0;
  char name[kNetCdfNameBytes];
  ULONG words[4] = {};
  if (!proxy->ReadU32(&id) || !ReadName(proxy, name) || !proxy->ReadU32Array(words, 4)) return nullptr;
  const LONG type = static_cast<LONG>(words[0]);
  const LONG numDims = static_cast<LONG>(words[1]);
  const LONG numAtts = static_cast<LONG>(words[2]);
  const ULONG dataSize = words[3];
  ULONGLONG left = availableBytes - kVariableHeadBytes;
  // The second line shows that data and dimension ids fit, which keeps the subtraction in the
  // third from wrapping. With 100 bytes left, 40 of data and 2 dimensions, 52 remain for the
  // attributes. A count with its top bit set reads as negative and is refused.
  if (numDims < 0 || numDims > static_cast<LONG>(kNetCdfMaxDims) || numAtts < 0 ||
      static_cast<ULONGLONG>(dataSize) + 4ull * static_cast<ULONG>(numDims) > left ||
      static_cast<ULONGLONG>(numAtts) * kAttributeHeadBytes > left - dataSize - 4ull * static_cast<ULONG>(numDims)) {
    return nullptr;
  }
  NetCdfVariable* var = MakeVariable(static_cast<LONG>(id), name, type);
  if (var == nullptr || dataSize > kNetCdfMaxValueBytes) {
    // The record may be null here, which FreeVariable accepts.
    FreeVariable(var);
    return nullptr;
  }
  bool ok = true;
  var->data = CopyBlock(nullptr, dataSize, &ok);
  var->dataSize = dataSize;
  ok = ok && (dataSize == 0 || proxy->Read(var->data, 1, dataSize) == dataSize);
  left -= dataSize;
  for (LONG d = 0; ok && d < numDims; ++d) {
    ULONG dimId = 0;
    ok = proxy->ReadU32(&dimId);
    // The stored id becomes a pointer to this model's dimension; an id that no dimension has fails
    // the read.
    var->dims[d] = ok ? FindDimensionById(static_cast<LONG>(dimId)) : nullptr;
    ok = ok && var->dims[d] != nullptr;
    var->numDims = d + 1;
  }
  left -= 4ull * static_cast<ULONG>(numDims);
  ULONG expected = 0;
  // The shape must account for exactly the stored data size, since other code takes the two as
  // agreeing.
  ok = ok && ExpectedSize(var, nullptr, &expected) && expected == dataSize;
  for (LONG a = 0; ok && a < numAtts; ++a) {
    NetCdfAttribute* att = ReadAttribute(&left, proxy);
    ok = att != nullptr;
    // Appended at the tail, so the stored order is kept; the adding functions would reverse it.
    if (ok) Append(&var->atts, att);
  }
  var->numAtts = numAtts;
  if (!ok) {
    FreeVariable(var);
    return nullptr;
  }
  return var;
}

// Accepts parts strictly in sequence, each one once: m_uPartsRead is the next part expected and
// moves on only after success. The order matters because later parts refer to records read
// earlier.
bool NetCdfModel::ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy) {
  auto* m = static_cast<NetCdfModel*>(self);
  if (proxy == nullptr || part != m->m_uPartsRead) return false;
  ULONG index = 0;
  // Part 0 is handled apart, since the counts KindOf needs are not known until the header has been
  // read.
  const PartKind kind = part == 0 ? PartKind::kHeader : m->KindOf(part, &index);
  switch (kind) {
    case PartKind::kHeader: {
      ULONG version = 0;
      ULONG words[5] = {};
      if (availableBytes < kHeaderBytes || !proxy->ReadU32(&version) || version == 0 ||
          !proxy->ReadU32Array(words, 5)) {
        return false;
      }
      ULONG stamps = 0;
      // Version 1 has no stamp count, so the list is taken as empty.
      if (version >= 2 && !proxy->ReadU32(&stamps)) return false;
      // The old content goes only after the header has been read whole, and before the data
      // variable's id is set below, because FreeAll resets that id to -1.
      m->FreeAll();
      m->m_uStoredVersion = version;
      m->m_uCounts[0] = words[0];
      m->m_uCounts[1] = words[1];
      m->m_uCounts[2] = words[2];
      m->m_uCounts[3] = words[3];
      m->m_lDataVariableId = static_cast<LONG>(words[4]);
      m->m_uCounts[4] = stamps;
      break;
    }
    case PartKind::kDimension: {
      ULONG id = 0, size = 0;
      char name[kNetCdfNameBytes];
      if (availableBytes < kDimensionBytes || !proxy->ReadU32(&id) || !ReadName(proxy, name) ||
          !proxy->ReadU32(&size)) {
        return false;
      }
      NetCdfDimension* dim = MakeDimension(static_cast<LONG>(id), name, size);
      if (dim == nullptr) return false;
      Append(&m->m_pDimensions, dim);
      break;
    }
    case PartKind::kGlobal: {
      ULONGLONG left = availableBytes;
      NetCdfAttribute* att = m->ReadAttribute(&left, proxy);
      if (att == nullptr) return false;
      Append(&m->m_Global.atts, att);
      m->m_Global.numAtts = std::max<LONG>(m->m_Global.numAtts, 0) + 1;
      break;
    }
    case PartKind::kVariable: {
      NetCdfVariable* var = m->ReadVariable(availableBytes, proxy);
      if (var == nullptr) return false;
      Append(&m->m_pVariables, var);
      break;
    }
    case PartKind::kPending: {
      NetCdfVariable* var = m->ReadVariable(availableBytes, proxy);
      if (var == nullptr) return false;
      // Resolved at the first pending part, when the variables have been read, so that the size
      // can be checked as AddVariable would.
      if (m->m_pDataVariable == nullptr) m->m_pDataVariable = m->FindVariableById(m->m_lDataVariableId);
      if (m->m_pDataVariable == nullptr || var->dataSize != m->m_pDataVariable->dataSize) {
        FreeVariable(var);
        return false;
      }
      Append(&m->m_pPending, var);
      break;
    }
    case PartKind::kStamp: {
      char text[kNetCdfStampBytes];
      if (availableBytes < kNetCdfStampBytes || proxy->Read(text, 1, kNetCdfStampBytes) != kNetCdfStampBytes ||
          !m->AddStamp(text)) {
        return false;
      }
      break;
    }
    case PartKind::kNone: return false;
  }
  ++m->m_uPartsRead;
  return true;
}

// Confirms that every part the header announced has arrived, then links the data variable.
bool NetCdfModel::FinalizeReadEntry(TagRef* self) {
  auto* m = static_cast<NetCdfModel*>(self);
  const ULONGLONG announced =
      1ull + m->m_uCounts[0] + m->m_uCounts[1] + m->m_uCounts[2] + m->m_uCounts[3] + m->m_uCounts[4];
  const bool complete = m->m_uPartsRead == announced;
  // Reset whether or not the read was complete, so a new read can begin at part 0.
  m->m_uPartsRead = 0;
  if (!complete) return false;
  // Without pending variables nothing has looked up the data variable yet. An id of -1 means none
  // was selected; another id must match a variable.
  if (m->m_pDataVariable == nullptr && m->m_lDataVariableId != -1) {
    m->m_pDataVariable = m->FindVariableById(m->m_lDataVariableId);
    if (m->m_pDataVariable == nullptr) return false;
  }
  return true;
}
