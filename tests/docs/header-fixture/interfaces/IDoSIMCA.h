// A run object of the warehouse whose header says the transform recipe is
// not implemented (E_NOTIMPL), though its RunDW applies the handle's.
struct IDoSIMCA : IUnknown {
  // Not implemented (E_NOTIMPL): Run.
  virtual HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** X, LONG NumXCols, LONG NumXRows) = 0;
  virtual HRESULT STDMETHODCALLTYPE RunDW(LONG dwhOptions, LONG column, ROptSIMCAstruct* Options) = 0;
};
