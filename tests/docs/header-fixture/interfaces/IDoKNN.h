// A run object whose array-based Run the header leaves unmarked and whose
// RunDW it marks, both against the guide's row.
struct IDoKNN : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** X, LONG NumXCols, LONG NumXRows) = 0;
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE RunDW(LONG dwhOptions, LONG column, ROptKNNstruct* Options) = 0;
};
