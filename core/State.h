// State / StateAuthority: a run-state machine shared by the parties of one
// computation, with a progress fraction.
//
// Each party holds one StateAuthority handle (issued once per authority index
// by State::GenAuthority) and may move the machine only along the
// transitions that the table given to the constructor grants to its index.
// The same object carries the run's progress as a 32-bit fraction of 2^32.
// One critical section per State guards every operation, so a host may poll
// progress or request a state change (for instance a cancellation) from
// another thread while the run proceeds.
//
// States: -2 not initialised (kept for good when construction fails), -1
// ready, 0 and above belong to the objects that build the State.
//
// Lifetime: the last StateAuthority to be destroyed destroys the State and
// its lock. A State that never issued a handle (for instance one whose
// construction failed) is deleted by its creator.
#pragma once

#include <cstdint>

#include "platwin/win32.h"

class StateAuthority;

// Value that ends a transitions array (any first value below -1 does).
constexpr int32_t STATE_TABLE_END = -999;
constexpr int32_t STATE_NOT_INITIALISED = -2;
constexpr int32_t STATE_READY = -1;

class State {
 public:
  // transitions: triplets (from, to, authority index) ended by a triplet whose
  // first value is below -1. progressTargets: null, or one progress value
  // (fraction of 2^32) per state 0..maxState, maxState being the largest state
  // named in the table.
  State(unsigned char authorityCount, const int32_t* transitions, const uint32_t* progressTargets);
  // Only for a State that has no handle outstanding; the last handle deletes
  // the State otherwise.
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // The one handle for `index`; null when the index is not below the
  // authority count, when that handle was already issued, or when the State
  // is not initialised.
  StateAuthority* GenAuthority(unsigned char index);
  // Scale clamped to [0, 0.5], exponent to [0, 1].
  bool SetProgressHeuristic(float scale, float exponent);

 private:
  friend class StateAuthority;

  struct Transition {
    int32_t from = -2;
    int32_t to = -2;
    int32_t authority = -1;
    Transition* next = nullptr;
  };

  static void FreeChain(Transition* head);
  // Bucket of (from, to, authority); false when the move can have none.
  bool Bucket(int32_t from, int32_t to, int32_t authority, uint32_t& bucket) const;
  void FreeTables();
  bool Lock();
  void Unlock();

  uint32_t m_authorityCount = 0;
  StateAuthority** m_authorities = nullptr;
  int32_t m_state = STATE_NOT_INITIALISED;
  CRITICAL_SECTION* m_lock = nullptr;
  uint32_t m_bucketCount = 0;
  Transition** m_buckets = nullptr;
  uint32_t* m_progressTargets = nullptr;
  uint32_t m_progress = 0;
  uint32_t m_bumpCount = 0;
  float m_scale = 0.05f;
  float m_exponent = 0.3f;
};

class StateAuthority {
 public:
  ~StateAuthority();
  StateAuthority(const StateAuthority&) = delete;
  StateAuthority& operator=(const StateAuthority&) = delete;

  // Moves to `requested` when the table allows this authority the move from
  // the current state; returns the state in force afterwards (-2 without a
  // State).
  int32_t ChangeState(int32_t requested);
  int GetState();
  // amount 0: a heuristic step that covers a share of what remains.
  void BumpProgress(uint32_t amount);
  ULONG GetProgress();
  // Progress / 2^32, at most 1.
  float GetProgressFrac();

 private:
  friend class State;
  explicit StateAuthority(State* state) : m_state(state) {}

  State* m_state;
};
