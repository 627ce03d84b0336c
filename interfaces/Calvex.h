// The algorithm suite's server Calvex as its hosts and the other servers
// see it: its type library, the class identifiers of its 29 classes, and
// the enumerations that its run, predict and model interfaces share.
//
// Calvex's classes are in-process, apartment-threaded objects. Each is
// registered with the ProgID "VmAsObjs.<class>.1" and the version-
// independent ProgID "VmAsObjs.<class>". Every method clears the pending
// errors on entry and, on failure, sets the thread's COM error information
// (ISupportErrorInfo answers S_OK for the class's own interfaces) with the
// newest error texts.
//
// Records and enumerations that lie elsewhere in interfaces/ come along:
// the preprocessing recipe (TransformOpts.h: TransformMethods,
// TransformHelperItem, TransformOpts), the run option records
// (AlgOptionRecords.h: ROpt<Alg>struct) and the model kinds (ModelTypes.h:
// ALGO_ID).
//
// Conventions of every interface: result matrices cross as SAFEARRAYs of
// 4-byte floats with separate column and row counts; a BOOL or VARIANT_BOOL
// option is true only when it holds -1; 1e38 marks a missing or unavailable
// number.
#pragma once

#include "interfaces/AlgOptionRecords.h"
#include "interfaces/ModelTypes.h"
#include "interfaces/TransformOpts.h"
#include "platwin/guid.h"
#include "platwin/types.h"

// ---- Shared enumerations ----------------------------------------------------------

// Column scaling of X (and Y) before a model is built (eScalingChoice of
// every run option record). AUTOSCALE, MCENTER and PARETO centre the data.
enum ScalingChoice : LONG {
  NOSCALE = 0,
  AUTOSCALE = 1,
  MCENTER = 2,
  RANGESCALE = 3,
  VNORMALIZE = 4,
  PARETO = 5,
  MAX_SCALING = 6,  // end of the range, not a choice
};

// Validation of a model (eValidationChoice). lLeaveOutNum is the segment
// size of CROSS and STEP; CLASSVAR leaves out one class at a time.
enum ValidationChoice : LONG {
  NOVAL = 0,
  CROSS = 1,
  STEP = 2,
  CLASSVAR = 3,
  MAX_VALIDATING = 4,  // end of the range, not a choice
};

// Which scaling vector a GetScalingVector call returns.
enum ScalingVector : LONG {
  svOffset = 0,
  svFactor = 1,
};

// Model-transfer adjustment of new samples to the model's instrument (the
// adjustment argument of every predictor's Initialize).
enum VmADJUST : LONG {
  adjNONE = 0,
  adjADDITIVE = 1,
  adjMULTIPLICATIVE = 2,
  adjDIRECT = 3,
  adjPIECEWISE = 4,
  adjMAX_ADJUST = 5,  // end of the range, not an adjustment
};

static_assert(sizeof(ScalingChoice) == 4 && sizeof(ValidationChoice) == 4 && sizeof(ScalingVector) == 4 &&
              sizeof(VmADJUST) == 4);

// ---- Type library and class identifiers -----------------------------------------

// {E040DFE0-A1CB-11D7-90EE-00104B317D58}  type library "VmAsObjs"
inline constexpr GUID LIBID_Calvex = {0xE040DFE0, 0xA1CB, 0x11D7, {0x90, 0xEE, 0x00, 0x10, 0x4B, 0x31, 0x7D, 0x58}};

// In the order of the server's object map.
// {B0934992-A1EE-11D7-90EF-00104B317D58}  "VmAsObjs.CoHCA.1"
inline constexpr CLSID CLSID_CoHCA = {0xB0934992, 0xA1EE, 0x11D7, {0x90, 0xEF, 0x00, 0x10, 0x4B, 0x31, 0x7D, 0x58}};
// {0049C1A1-AB4F-11D7-90F7-00104B317D58}  "VmAsObjs.CoTransform.1"
inline constexpr CLSID CLSID_CoTransform = {0x0049C1A1, 0xAB4F, 0x11D7, {0x90, 0xF7, 0x00, 0x10, 0x4B, 0x31, 0x7D, 0x58}};
// {DEEA0088-B6E5-11D7-9101-00104B317D58}  "VmAsObjs.CoPCA.1"
inline constexpr CLSID CLSID_CoPCA = {0xDEEA0088, 0xB6E5, 0x11D7, {0x91, 0x01, 0x00, 0x10, 0x4B, 0x31, 0x7D, 0x58}};
// {5A026706-BEC8-11D7-9109-00104B317D58}  "VmAsObjs.CoKNN.1"
inline constexpr CLSID CLSID_CoKNN = {0x5A026706, 0xBEC8, 0x11D7, {0x91, 0x09, 0x00, 0x10, 0x4B, 0x31, 0x7D, 0x58}};
// {AFD1F12D-C454-11D7-910E-00104B317D58}  "VmAsObjs.CoSIMCA.1"
inline constexpr CLSID CLSID_CoSIMCA = {0xAFD1F12D, 0xC454, 0x11D7, {0x91, 0x0E, 0x00, 0x10, 0x4B, 0x31, 0x7D, 0x58}};
// {9F570ABE-3336-4CA6-92FE-B0836DF4250C}  "VmAsObjs.CoPLS.1"
inline constexpr CLSID CLSID_CoPLS = {0x9F570ABE, 0x3336, 0x4CA6, {0x92, 0xFE, 0xB0, 0x83, 0x6D, 0xF4, 0x25, 0x0C}};
// {C5B0BA4F-8CD5-4D8F-8108-0B6A60FF217E}  "VmAsObjs.CoPCR.1"
inline constexpr CLSID CLSID_CoPCR = {0xC5B0BA4F, 0x8CD5, 0x4D8F, {0x81, 0x08, 0x0B, 0x6A, 0x60, 0xFF, 0x21, 0x7E}};
// {9BC9E02D-0C22-495D-B74A-5EBAB20D380A}  "VmAsObjs.CoCLS.1"
inline constexpr CLSID CLSID_CoCLS = {0x9BC9E02D, 0x0C22, 0x495D, {0xB7, 0x4A, 0x5E, 0xBA, 0xB2, 0x0D, 0x38, 0x0A}};
// {BB3CD12D-3E45-4434-A8E9-C1AD7DF4D8BC}  "VmAsObjs.CoSMCR.1"
inline constexpr CLSID CLSID_CoSMCR = {0xBB3CD12D, 0x3E45, 0x4434, {0xA8, 0xE9, 0xC1, 0xAD, 0x7D, 0xF4, 0xD8, 0xBC}};
// {AA8D0EED-E008-4280-BE79-58A4C53482DD}  "VmAsObjs.CoALS.1"
inline constexpr CLSID CLSID_CoALS = {0xAA8D0EED, 0xE008, 0x4280, {0xBE, 0x79, 0x58, 0xA4, 0xC5, 0x34, 0x82, 0xDD}};
// {87E719D8-96EF-40F7-A2FF-238FE13E4E16}  "VmAsObjs.CoPLSPredict.1"
inline constexpr CLSID CLSID_CoPLSPredict = {0x87E719D8, 0x96EF, 0x40F7, {0xA2, 0xFF, 0x23, 0x8F, 0xE1, 0x3E, 0x4E, 0x16}};
// {FDFF825D-48C0-4F9B-9445-6EA73C5DC230}  "VmAsObjs.CoPCRPredict.1"
inline constexpr CLSID CLSID_CoPCRPredict = {0xFDFF825D, 0x48C0, 0x4F9B, {0x94, 0x45, 0x6E, 0xA7, 0x3C, 0x5D, 0xC2, 0x30}};
// {DF9FD78A-D0E3-4F1D-A8C5-262C38AA590D}  "VmAsObjs.CoCLSPredict.1"
inline constexpr CLSID CLSID_CoCLSPredict = {0xDF9FD78A, 0xD0E3, 0x4F1D, {0xA8, 0xC5, 0x26, 0x2C, 0x38, 0xAA, 0x59, 0x0D}};
// {E87CB0F8-986A-49A3-AE5F-7CB811F1CEF8}  "VmAsObjs.CoPCAPredict.1"
inline constexpr CLSID CLSID_CoPCAPredict = {0xE87CB0F8, 0x986A, 0x49A3, {0xAE, 0x5F, 0x7C, 0xB8, 0x11, 0xF1, 0xCE, 0xF8}};
// {76175D89-2251-4BCB-B5B1-CAF4C66DB68F}  "VmAsObjs.CoKNNPredict.1"
inline constexpr CLSID CLSID_CoKNNPredict = {0x76175D89, 0x2251, 0x4BCB, {0xB5, 0xB1, 0xCA, 0xF4, 0xC6, 0x6D, 0xB6, 0x8F}};
// {A135B46B-D801-44B1-BE6C-2211B7BA38F7}  "VmAsObjs.CoSIMCAPredict.1"
inline constexpr CLSID CLSID_CoSIMCAPredict = {0xA135B46B, 0xD801, 0x44B1, {0xBE, 0x6C, 0x22, 0x11, 0xB7, 0xBA, 0x38, 0xF7}};
// {6B710412-B280-423B-8E65-A62BD2657E0E}  "VmAsObjs.CoALSPredict.1"
inline constexpr CLSID CLSID_CoALSPredict = {0x6B710412, 0xB280, 0x423B, {0x8E, 0x65, 0xA6, 0x2B, 0xD2, 0x65, 0x7E, 0x0E}};
// {2EB89DA0-F4EE-4EE6-882E-EF6C498C8F43}  "VmAsObjs.CoSMCRPredict.1"
inline constexpr CLSID CLSID_CoSMCRPredict = {0x2EB89DA0, 0xF4EE, 0x4EE6, {0x88, 0x2E, 0xEF, 0x6C, 0x49, 0x8C, 0x8F, 0x43}};
// {B2CD9372-767C-4BCE-8A52-79F45A3E2AA8}  "VmAsObjs.CoModel.1"
inline constexpr CLSID CLSID_CoModel = {0xB2CD9372, 0x767C, 0x4BCE, {0x8A, 0x52, 0x79, 0xF4, 0x5A, 0x3E, 0x2A, 0xA8}};
// {641105C2-9226-4A72-9E3F-AFB664FED77F}  "VmAsObjs.CoGeneral.1"
inline constexpr CLSID CLSID_CoGeneral = {0x641105C2, 0x9226, 0x4A72, {0x9E, 0x3F, 0xAF, 0xB6, 0x64, 0xFE, 0xD7, 0x7F}};
// {2F5C9D1A-6F2C-4C4C-B863-7059C65A8A8B}  "VmAsObjs.CoFileData.1"
inline constexpr CLSID CLSID_CoFileData = {0x2F5C9D1A, 0x6F2C, 0x4C4C, {0xB8, 0x63, 0x70, 0x59, 0xC6, 0x5A, 0x8A, 0x8B}};
// {B3438608-3EFF-432D-BFFA-2B6F79ADE948}  "VmAsObjs.CoRanvik.1"
inline constexpr CLSID CLSID_CoRanvik = {0xB3438608, 0x3EFF, 0x432D, {0xBF, 0xFA, 0x2B, 0x6F, 0x79, 0xAD, 0xE9, 0x48}};
// {A695C4DF-0DEE-4EFC-AF5E-EF9053A21ACD}  "VmAsObjs.CoRankSamples.1"
inline constexpr CLSID CLSID_CoRankSamples = {0xA695C4DF, 0x0DEE, 0x4EFC, {0xAF, 0x5E, 0xEF, 0x90, 0x53, 0xA2, 0x1A, 0xCD}};
// {F4FE74AD-AB64-4A57-AA18-D42696702A92}  "VmAsObjs.CoRankVariables.1"
inline constexpr CLSID CLSID_CoRankVariables = {0xF4FE74AD, 0xAB64, 0x4A57, {0xAA, 0x18, 0xD4, 0x26, 0x96, 0x70, 0x2A, 0x92}};
// {5C8F01D9-1B64-4D9F-93CD-64C8F5234C97}  "VmAsObjs.CoWarehouseData.1"
inline constexpr CLSID CLSID_CoWarehouseData = {0x5C8F01D9, 0x1B64, 0x4D9F, {0x93, 0xCD, 0x64, 0xC8, 0xF5, 0x23, 0x4C, 0x97}};
// {BB0B72E1-5A93-4B4E-8340-F55280F54657}  "VmAsObjs.CoPLSDA.1"
inline constexpr CLSID CLSID_CoPLSDA = {0xBB0B72E1, 0x5A93, 0x4B4E, {0x83, 0x40, 0xF5, 0x52, 0x80, 0xF5, 0x46, 0x57}};
// {95639E0A-90D7-44BD-9867-1416CEC270C5}  "VmAsObjs.CoPLSDAPredict.1"
inline constexpr CLSID CLSID_CoPLSDAPredict = {0x95639E0A, 0x90D7, 0x44BD, {0x98, 0x67, 0x14, 0x16, 0xCE, 0xC2, 0x70, 0xC5}};
// {E8D154F3-9364-4021-891F-6ABDA882B9B2}  "VmAsObjs.CoAlgLinkedModel.1"
inline constexpr CLSID CLSID_CoAlgLinkedModel = {0xE8D154F3, 0x9364, 0x4021, {0x89, 0x1F, 0x6A, 0xBD, 0xA8, 0x82, 0xB9, 0xB2}};
// {6E2B4C60-78E3-4AAB-A75E-69600CE6BA5E}  "VmAsObjs.CoLWRPredict.1"
inline constexpr CLSID CLSID_CoLWRPredict = {0x6E2B4C60, 0x78E3, 0x4AAB, {0xA7, 0x5E, 0x69, 0x60, 0x0C, 0xE6, 0xBA, 0x5E}};

// ---- Interfaces ----------------------------------------------------------------
// The interfaces of the classes (the run interfaces IDo<Alg> and
// IDo<Alg>Restore, the predict interfaces IU<Alg>Predict and ID<Alg>Predict,
// the model, data and service interfaces) join here with their classes,
// each with its identifier and its slot order, which is part of the binary
// contract.
