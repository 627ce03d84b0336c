// CCoFileData: the class behind CoFileData (IUFileData, IUFileData1,
// IUFileDataOut): the warehouse's file readers and writers for a client
// without warehouse access of its own. A loaded file becomes a DATASET in
// the suite's warehouse whose blocks and names are handed out as arrays;
// data and names set for saving are collected in a dataset of their own and
// written as a new file.
//
// The suite's FileType values map to the warehouse's file types and the
// flags of their open or save (ReadMap, WriteMap). The loaded dataset is
// replaced by the next Load and, like the save dataset, removed with the
// object.
#pragma once

#include "interfaces/IFileData.h"
#include "interfaces/IShareData.h"
#include "platwin/server.h"

class CCoFileData : public platwin::ObjectRoot,
                    public IUFileData,
                    public IUFileData1,
                    public IUFileDataOut,
                    public platwin::SupportErrorInfo<&IID_IUFileData, &IID_IUFileData1, &IID_IUFileDataOut> {
 public:
  // The warehouse side of a FileType: its file type (efttUNKNOWN: none) and
  // the flags word of the open or the save.
  struct FileTypeEntry {
    EXTERN_FILE_TYPE_TAG type;
    ULONG flags;
  };
  // For Load (ftLTINDUSTRIES reads with the warehouse's LTI reader) and for
  // Save.
  static FileTypeEntry ReadMap(LONG fileType);
  static FileTypeEntry WriteMap(LONG fileType);
  // What CanReadType and CanWriteType answer, as bool.
  static bool IsReadable(LONG fileType);
  static bool IsWritable(LONG fileType);

  CCoFileData();
  ~CCoFileData();
  CCoFileData(const CCoFileData&) = delete;
  CCoFileData& operator=(const CCoFileData&) = delete;

  PLAT_BEGIN_INTERFACE_MAP(CCoFileData)
    PLAT_INTERFACE_ENTRY(IID_IUFileData, IUFileData)
    PLAT_INTERFACE_ENTRY(IID_IUFileData1, IUFileData1)
    PLAT_INTERFACE_ENTRY(IID_IUFileDataOut, IUFileDataOut)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  // IUFileData.
  HRESULT STDMETHODCALLTYPE Load(BSTR DataFileName, FileType eWhich) override;
  HRESULT STDMETHODCALLTYPE GetData(FileItem eWhich, LONG* NumCols, LONG* NumRows, SAFEARRAY** ppsaData) override;
  HRESULT STDMETHODCALLTYPE GetNames(FileItem eWhich, SAFEARRAY** ppsaNames) override;
  HRESULT STDMETHODCALLTYPE CanReadType(FileType eWhich, BOOL* pbCanRead) override;

  // IUFileData1.
  HRESULT STDMETHODCALLTYPE GetMetaData(MDItem eWhich, SAFEARRAY** ppsaMetaData) override;

  // IUFileDataOut.
  HRESULT STDMETHODCALLTYPE Save(BSTR DataFileName, FileType eWhich) override;
  HRESULT STDMETHODCALLTYPE SetData(FileItem eWhich, LONG NumCols, LONG NumRows, SAFEARRAY** ppsaData) override;
  HRESULT STDMETHODCALLTYPE SetNames(FileItem eWhich, SAFEARRAY** ppsaNames) override;
  HRESULT STDMETHODCALLTYPE CanWriteType(FileType eWhich, BOOL* pbCanWrite) override;

  // The nodes of the loaded file and of the save dataset (0: none).
  EXTERN_DATA_WAREHOUSE_ID GetLoadedNode() const { return m_dwhLoaded; }
  EXTERN_DATA_WAREHOUSE_ID GetSaveNode() const { return m_dwhSave; }

 private:
  // Removes the loaded file's dataset (true when there is none).
  bool RemoveFileDataFromWarehouse();
  // Reads the file into a new DATASET root (source
  // "CCoFileData::WarehouseFileData"); on failure that root is removed again
  // and only a storage that was opened is closed.
  bool WarehouseFileData(const char* name, LONG fileType);
  // Checks that a save may go ahead (source "CCoFileData::PrepareForSave"),
  // giving the samples default names where they have none.
  bool PrepareForSave(const char* name, LONG fileType);
  // Writes the save dataset (source "CCoFileData::DoSave").
  bool DoSave(const char* name, LONG fileType);

  bool DoLoad(BSTR name, LONG fileType);
  bool DoGetData(LONG item, LONG* cols, LONG* rows, SAFEARRAY** out);
  bool DoGetNames(LONG item, SAFEARRAY** out);
  bool DoGetMetaData(LONG item, SAFEARRAY** out);
  bool DoSetData(LONG item, LONG cols, LONG rows, SAFEARRAY** data);
  bool DoSetNames(LONG item, SAFEARRAY** names);

  EXTERN_DATA_WAREHOUSE_ID m_dwhLoaded;  // DATASET of the loaded file
  EXTERN_DATA_WAREHOUSE_ID m_dwhSave;    // DATASET collected for saving
  FileTypeEntry m_Current;               // the map entry of the last Load or Save
};
