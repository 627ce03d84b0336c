// State / StateAuthority: the locked run-state machine of a computation,
// with its transition tables and progress fraction.
#include "core/State.h"

#include <cmath>
#include <new>

#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"

namespace {
constexpr uint32_t kProgressEnd = 0xFFFFFFFFu;

// The sum is formed in 64 bits so that it cannot wrap before the comparison: 0xFFFFFFF0 plus 0x20
// yields 0xFFFFFFFF, whereas 32-bit arithmetic would restart near 0.
uint32_t AddLimited(uint32_t progress, uint64_t step) {
  const uint64_t sum = static_cast<uint64_t>(progress) + step;
  return sum > kProgressEnd ? kProgressEnd : static_cast<uint32_t>(sum);
}
}  // namespace

// Every early return leaves m_state at STATE_NOT_INITIALISED, because the ready state is assigned
// only at the very end. A failure after the lock was created keeps the lock for the destructor,
// but the authority count is back at 0, so GenAuthority issues nothing.
State::State(unsigned char authorityCount, const int32_t* transitions, const uint32_t* progressTargets) {
  if (authorityCount == 0 || transitions == nullptr) return;

  m_authorityCount = authorityCount;
  m_authorities = static_cast<StateAuthority**>(i_malloc0(sizeof(StateAuthority*) * authorityCount, nullptr));
  if (m_authorities == nullptr) {
    m_authorityCount = 0;
    return;
  }

  // The lock lives in its own allocation so that the last handle can detach it and release it
  // after the State itself is gone.
  m_lock = new (std::nothrow) CRITICAL_SECTION;
  if (m_lock == nullptr) {
    FreeTables();
    return;
  }
  InitializeCriticalSection(m_lock);

  // Read the triplets into a temporary list, newest first.
  Transition* pending = nullptr;
  uint32_t count = 0;
  // Only the first value of the closing triplet is read, so the terminator needs no valid second
  // and third value.
  for (const int32_t* t = transitions; t[0] >= -1; t += 3) {
    // A negative target or authority is taken as a sign that the scan ran past the table. An
    // authority index at or above the count is accepted here, but no handle can ever match it.
    if (t[1] < 0 || t[2] < 0) {
      err_PostMessage(
          "PROGRAMMING MISTAKE: State Initilization Failure.  Check the end of the Transitions Array for a "
          "termination indicator.");
      FreeChain(pending);
      FreeTables();
      return;
    }
    Transition* record = new (std::nothrow) Transition;
    if (record == nullptr) {
      FreeChain(pending);
      FreeTables();
      return;
    }
    record->from = t[0];
    record->to = t[1];
    record->authority = t[2];
    record->next = pending;
    pending = record;
    ++count;
  }

  // Rounding up to an odd number gives 5 buckets for 4 transitions, and 1 for an empty table, so
  // the modulus in Bucket is never 0.
  m_bucketCount = (count % 2 == 0) ? count + 1 : count;
  m_buckets = static_cast<Transition**>(i_malloc0(sizeof(Transition*) * m_bucketCount, nullptr));
  if (m_buckets == nullptr) {
    FreeChain(pending);
    FreeTables();
    return;
  }

  int32_t maxState = 0;
  // Each record moves from the pending list to the head of its bucket. As the list is newest
  // first, this second reversal restores table order within a bucket. The same pass finds the
  // largest state, which sizes the progress table.
  while (pending != nullptr) {
    Transition* record = pending;
    pending = record->next;
    uint32_t bucket = 0;
    // Every record read has from >= -1 and to >= 0, so it has a bucket.
    Bucket(record->from, record->to, record->authority, bucket);
    record->next = m_buckets[bucket];
    m_buckets[bucket] = record;
    if (record->from > maxState) maxState = record->from;
    if (record->to > maxState) maxState = record->to;
  }

  if (progressTargets != nullptr) {
    const uint32_t n = static_cast<uint32_t>(maxState) + 1;
    m_progressTargets = static_cast<uint32_t*>(i_malloc(sizeof(uint32_t) * n, nullptr));
    if (m_progressTargets == nullptr) {
      FreeTables();
      return;
    }
    // The targets are copied, so the caller's array need not outlive the constructor. It must hold
    // one value for every state up to the largest: with states 0 to 3 in the table, four are read.
    for (uint32_t i = 0; i < n; ++i) m_progressTargets[i] = progressTargets[i];
  }

  m_progress = 0;
  m_bumpCount = 0;
  m_scale = 0.05f;
  m_exponent = 0.3f;
  m_state = STATE_READY;
}

// When the last handle deletes the State it has already taken m_lock away, so the null test here
// is what leaves that lock alone.
State::~State() {
  FreeTables();
  if (m_lock != nullptr) {
    DeleteCriticalSection(m_lock);
    delete m_lock;
    m_lock = nullptr;
  }
}

void State::FreeChain(Transition* head) {
  // Iterative, so that a long chain cannot exhaust the stack.
  while (head != nullptr) {
    Transition* next = head->next;
    delete head;
    head = next;
  }
}

// Also runs on half-built objects, so each table is tested for null and reset afterwards; a second
// call, such as the destructor's after a failed construction, does nothing.
void State::FreeTables() {
  if (m_authorities != nullptr) i_free(m_authorities);
  m_authorities = nullptr;
  m_authorityCount = 0;
  if (m_buckets != nullptr) {
    for (uint32_t b = 0; b < m_bucketCount; ++b) FreeChain(m_buckets[b]);
    i_free(m_buckets);
  }
  m_buckets = nullptr;
  m_bucketCount = 0;
  if (m_progressTargets != nullptr) i_free(m_progressTargets);
  m_progressTargets = nullptr;
}

// Building and lookup must use this same hash, otherwise stored moves are not found. The
// arithmetic is unsigned and may wrap, as it does for from = -1. For from 1, to 2, authority 0 it
// gives 1 * 3 * 1 + 2 = 5, which is bucket 0 of 5.
bool State::Bucket(int32_t from, int32_t to, int32_t authority, uint32_t& bucket) const {
  if (from < -1 || to < 0 || m_bucketCount == 0) return false;
  const uint32_t f = static_cast<uint32_t>(from);
  const uint32_t t = static_cast<uint32_t>(to);
  const uint32_t i = static_cast<uint32_t>(authority);
  const uint32_t hash = (i + 1u) * (f | t) * f + t;
  bucket = hash % m_bucketCount;
  return true;
}

bool State::Lock() {
  if (m_lock == nullptr) return false;
  EnterCriticalSection(m_lock);
  return true;
}

void State::Unlock() { LeaveCriticalSection(m_lock); }

// The slot is tested and filled under the lock, so two threads cannot both obtain the same index.
// A failed allocation leaves the slot null, and a destroyed handle clears it, so the index can
// then be requested again.
StateAuthority* State::GenAuthority(unsigned char index) {
  if (index >= m_authorityCount) return nullptr;
  if (!Lock()) return nullptr;
  StateAuthority* handle = nullptr;
  if (m_authorities != nullptr && m_authorities[index] == nullptr) {
    handle = new (std::nothrow) StateAuthority(this);
    m_authorities[index] = handle;
  }
  Unlock();
  return handle;
}

// These values shape the automatic step of BumpProgress: exponent 0 makes each step the same share
// of the remainder, and scale 0 makes it nothing.
bool State::SetProgressHeuristic(float scale, float exponent) {
  if (!Lock()) return false;
  // Written so that a NaN counts as 0 as well.
  m_scale = scale > 0.5f ? 0.5f : (scale > 0.0f ? scale : 0.0f);
  m_exponent = exponent > 1.0f ? 1.0f : (exponent > 0.0f ? exponent : 0.0f);
  Unlock();
  return true;
}

// ---------------------------------------------------------------------------

StateAuthority::~StateAuthority() {
  State* state = m_state;
  if (state == nullptr || !state->Lock()) return;
  uint32_t occupied = 0;
  // Slots never issued count as empty too. If three authorities exist but only one handle was
  // issued, destroying that one deletes the State, so issue all needed handles before destroying
  // any.
  for (uint32_t i = 0; i < state->m_authorityCount; ++i) {
    if (state->m_authorities[i] == this) state->m_authorities[i] = nullptr;
    if (state->m_authorities[i] != nullptr) ++occupied;
  }
  if (occupied != 0) {
    state->Unlock();
    return;
  }
  // The last handle takes the State with it; its lock is destroyed only
  // after it has been released.
  CRITICAL_SECTION* lock = state->m_lock;
  // Detaching the lock first keeps the State destructor from destroying a critical section that
  // this thread still holds.
  state->m_lock = nullptr;
  delete state;
  m_state = nullptr;
  LeaveCriticalSection(lock);
  DeleteCriticalSection(lock);
  delete lock;
}

// A refused move is not reported separately: the state stays as it was and is returned, so the
// caller compares the result with its request.
int32_t StateAuthority::ChangeState(int32_t requested) {
  State* s = m_state;
  if (s == nullptr || !s->Lock()) return STATE_NOT_INITIALISED;
  int32_t index = -1;
  for (uint32_t i = 0; i < s->m_authorityCount; ++i) {
    if (s->m_authorities[i] == this) {
      index = static_cast<int32_t>(i);
      break;
    }
  }
  uint32_t bucket = 0;
  if (index >= 0 && s->Bucket(s->m_state, requested, index, bucket)) {
    for (State::Transition* t = s->m_buckets[bucket]; t != nullptr; t = t->next) {
      // Different moves can share a bucket, so all three fields are compared.
      if (t->from != s->m_state || t->to != requested || t->authority != index) continue;
      s->m_state = requested;
      // Entering state 0 starts the progress afresh and may lower it; the other states only ever
      // raise it.
      if (requested == 0) {
        s->m_progress = s->m_progressTargets != nullptr ? s->m_progressTargets[0] : 0;
      } else if (requested > 0 && s->m_progressTargets != nullptr &&
                 s->m_progressTargets[requested] > s->m_progress) {
        // The index is in range because the matched record's target took part in sizing the table.
        // Resetting the count makes the automatic steps small again after the jump.
        s->m_progress = s->m_progressTargets[requested];
        s->m_bumpCount = 0;
      }
      break;
    }
  }
  const int32_t current = s->m_state;
  s->Unlock();
  return current;
}

int StateAuthority::GetState() {
  State* s = m_state;
  if (s == nullptr || !s->Lock()) return STATE_NOT_INITIALISED;
  const int current = s->m_state;
  s->Unlock();
  return current;
}

void StateAuthority::BumpProgress(uint32_t amount) {
  State* s = m_state;
  if (s == nullptr || !s->Lock()) return;
  ++s->m_bumpCount;
  if (amount != 0) {
    s->m_progress = AddLimited(s->m_progress, amount);
  } else {
    // The share of the remainder grows with the number of bumps. With scale 0.05 and exponent 0.3
    // the first bump covers 5 % of what is left, the tenth about 10 %, since 10^0.3 is about 2.
    // Bumps with an explicit amount are counted as well.
    const float f = std::pow(static_cast<float>(s->m_bumpCount), s->m_exponent);
    const double step = static_cast<double>(kProgressEnd - s->m_progress) * static_cast<double>(s->m_scale) *
                        static_cast<double>(f);
    s->m_progress = AddLimited(s->m_progress, static_cast<uint64_t>(step));
  }
  s->Unlock();
}

ULONG StateAuthority::GetProgress() {
  State* s = m_state;
  if (s == nullptr || !s->Lock()) return 0;
  const ULONG progress = s->m_progress;
  s->Unlock();
  return progress;
}

// Progress 0x80000000 gives 0.5, and the largest value 0xFFFFFFFF rounds to exactly 1 as a float.
// Without a State the result is 0.
float StateAuthority::GetProgressFrac() {
  const double frac = static_cast<double>(GetProgress()) / 4294967296.0;
  const float result = static_cast<float>(frac);
  return result > 1.0f ? 1.0f : result;
}
