// ModelIO: the model file (file type 4, extension "mod").
//
// A model file is either a native project file holding model records
// (NativeIO) or a file of the older binary model format (OldModelIO).
// ModelIO tries the native reader first and passes every call to an inner
// format object of the class it settled on, and it reports the decision
// through the storage's file type: after a load the storage carries type 1
// for a native file and type 4 for an older one, which is what
// Storage::Open returns.
//
//  - Load: while the native attempt is open, a NativeIO (storage type 1)
//    loads the file. When it fails with error 10244 (too short, or no native
//    marker) that error is cleared and the older reader (storage type 4)
//    takes over; any other error (for instance 10246, bad header offsets)
//    fails the load without trying the older format; a failure with no
//    error is reported as "Storvik ModelIO::Load".
//  - Save: model files are always written native; after an older file was
//    loaded saving is refused ("Storvik ModelIO::Save").
#pragma once

#include "warehouse/BaseIO.h"

class ModelIO : public BaseIO {
 public:
  explicit ModelIO(Storage* storage);
  ~ModelIO() override;

  bool Fetch(EXTERN_DATA_WAREHOUSE_ID node, ULONG payloadRef) override;
  bool Load(ULONG flags) override;
  bool Save(ULONG flags) override;
  bool ResolvePendingPayloads() override;

  // The inner format object (null until needed) and whether the native
  // reader is still tried.
  BaseIO* GetInner() const { return m_pInner; }
  bool TriesNative() const { return m_bTryNative != 0; }

 private:
  // Makes the inner object when there is none (a NativeIO or an
  // OldModelIO), setting the storage's file type to 1 or 4; false (10151
  // with `source`) when it cannot be made.
  bool StartInner(bool native, const char* source);
  // Deletes the inner object and forgets it.
  void DropInner();

  BYTE m_bTryNative = 1;
  BaseIO* m_pInner = nullptr;
};
