// numerics::Held: the counted-reference holder of the core's data objects
// (Matrix, Vector, DataBitmap, VmNames, ...), used wherever a scope or an
// object keeps a reference.
#pragma once

namespace numerics {

// The one counted-reference holder of the project's data objects: holds one
// reference on a data object for the lifetime of a scope (or of its owner);
// a fresh object (count 0) is deleted when the last reference goes.
template <class T>
class Held {
 public:
  explicit Held(T* p = nullptr) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  ~Held() {
    if (m_p) m_p->Release();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  // Takes a reference on `p` (which may be the object held) and lets the
  // former object go.
  void reset(T* p = nullptr) {
    if (p) p->AddRef();
    if (m_p) m_p->Release();
    m_p = p;
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  // Gives up the reference without deleting the object.
  T* release() {
    T* p = m_p;
    m_p = nullptr;
    if (p) p->DecRef();
    return p;
  }

 private:
  T* m_p;
};

}  // namespace numerics
