// The actor framework's interfaces beyond IQZActor, IQZScene and IQZAct: costumes and the storyboard factories
// that hand them out, the producer, the background property object, fail mode, cloning, child containers and
// their enumerators, the resize protocol, storyboard registration and hit testing; and the actor library's
// class identifiers. Included at the end of idl/halvora.h (after every section it refers to).
#pragma once

#include "idl/qzcommon.h"

// ---- costumes and storyboard factories ---------------------------------------------------------------------------

// The costume of a storyboard node: its attribute map (GetAttribute) and its style's (GetStyleAttribute). A
// found value replaces *outbstrValue with a new copy (S_OK); an absent one gives E_FAIL without error info.
QZ_INTERFACE(IQZCostume, IUnknown, "DABA803E-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetAttribute(LPWSTR inszAttributeName, BSTR * outbstrValue) = 0;
};

QZ_INTERFACE(IQZCostume2, IQZCostume, "DABA8447-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetStyleAttribute(LPWSTR inszAttributeName, BSTR * outbstrValue) = 0;
};

// The objects a factory created for a parent, one reference each.
// The identifiers of IQZEnumFactoryObjects and IQZFactory2 are this system's own.
QZ_INTERFACE(IQZEnumFactoryObjects, IUnknown, "DABA80C3-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Next(ULONG celt, IUnknown * *rgelt, ULONG * pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IQZEnumFactoryObjects * *ppEnum) = 0;
};

// A storyboard factory (act, scene, actor or costume).
QZ_INTERFACE(IQZFactory, IUnknown, "DABA801C-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT CreateInstance(LONG lNodeID, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT CreateChildInstances(IUnknown * pParent, GUID rClsID, LONG lNodeID,
                                       IQZEnumFactoryObjects * *ppEnumObjects) = 0;
  virtual HRESULT LoadAltMap() = 0;
  virtual HRESULT EmptyAltMap() = 0;
  virtual HRESULT SwitchToAltMap() = 0;
};

QZ_INTERFACE(IQZFactory2, IQZFactory, "DABA80C2-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT CreateProxyInstance(LONG lNodeID, REFIID riid, IQZTake * pTake, void** ppvObject) = 0;
  virtual HRESULT CreateProxyChildInstances(IUnknown * pParent, GUID rClsID, LONG lNodeID, IQZTake * pTake,
                                            IQZProducer * pProducer, IQZTelePrompter * pTelePrompter,
                                            IUnknown * pIUnkADOConnection, IQZEnumFactoryObjects * *ppEnumObjects) = 0;
  virtual HRESULT CreateProxyActInstance(LONG lNodeID, REFIID riid, IQZTake * pTake, IQZTelePrompter * pTelePrompter,
                                         IUnknown * pIUnkADOConnection, void** ppvObject) = 0;
  virtual HRESULT CreateProxyActorInstance(IQZScene * pScene, LONG lSceneID, LONG lActorID, LONG lStyleID, REFIID riid,
                                           IQZTake * pTake, void** ppActor) = 0;
  virtual HRESULT CreateProxyCostumeInstance(LONG lNodeID, LONG lStyleID, REFIID riid, void** ppvObject) = 0;
};

// Ids of IQZProducer::GetFactory.
inline constexpr LONG QZFID_Act = 0;
inline constexpr LONG QZFID_Scene = 1;
inline constexpr LONG QZFID_Actor = 2;
inline constexpr LONG QZFID_Costume = 3;

// The rendering service host (the engine root). It also answers IQZDiagnostics: the registry in which the
// devices, and the surfaces they publish, are registered by name.
// The engine host object of the rendering service program (Halvora.QZHalvora), served by that program only,
// and the program's AppID.
inline constexpr CLSID CLSID_QZHalvora = QZ_GUID("DABAC000-1998-11D1-B9E5-00805FCD9693");
inline constexpr GUID APPID_Halvora = QZ_GUID("DABA0001-1998-11D1-B9E5-00805FCD9693");
QZ_INTERFACE(IQZHalvora, IUnknown, "DABA8000-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Start() = 0;
  virtual HRESULT Stop() = 0;
};

// The rendering engine's root: its factories, pool, stage manager, registry key and property manager.
QZ_INTERFACE(IQZProducer, IUnknown, "DABA8002-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Start(IQZHalvora * pHalvora, LPWSTR pwszRegKey) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetHalvora(IQZHalvora * *ppHalvora) = 0;
  virtual HRESULT GetFactory(LONG lFactoryId, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT GetDBConnectionPool(IQZDBConnectionPool * *ppDBConnectionPool) = 0;
  virtual HRESULT GetStageManager(REFIID riid, void** ppvObject) = 0;
  virtual HRESULT GetRegistryKey(BSTR * pbRegistryKey) = 0;
  virtual HRESULT GetPropertyManager(IQZPropertyManager * *ppPropertyManager) = 0;
};

// ---- the background property object --------------------------------------------------------------------------------

// A way from a given rectangle: 0 to 2 remove layers from the outside in, 4 to 6 add them from the inside out.
enum tagQZRectAdjustment : int32_t {
  RA_AfterMargin_e = 0,
  RA_AfterBorder_e = 1,
  RA_AfterPadding_e = 2,
  RA_LastAfter_e = 3,
  RA_BeforePadding_e = 4,
  RA_BeforeBorder_e = 5,
  RA_BeforeMargin_e = 6,
  RA_LastBefore_e = 7,
};

enum tagQZBackgroundType : int32_t {
  BK_None_e = 0,
  BK_Solid_e = 1,
  BK_VerticalGradient_e = 2,
  BK_HorizontalGradient_e = 3,
  BK_QuadGradient_e = 4,
  BK_Pipe_e = 5,
  BK_DblVerticalGradient_e = 6,
  BK_DblHorizontalGradient_e = 7,
};

enum tagQZBEdgeType : int32_t {
  ET_None_e = 0,
  ET_Solid_e = 1,
  ET_Beveled_e = 2,
  ET_Raised_e = 3,
};

// The background object's attribute record. dwValidFields and dwValidSizeFields select the fields a call reads
// or fills; bstrImageFilename handed out by GetAttributes belongs to the caller.
struct tagQZPBackgroundStruct {
  DWORD dwValidFields;
  DWORD dwValidSizeFields;
  DWORD dwBkgndColor;
  DWORD dwBkgndSideColorLeft;
  DWORD dwBkgndSideColorTop;
  DWORD dwBkgndSideColorRight;
  DWORD dwBkgndSideColorBottom;
  DWORD dwBorderColor;
  DWORD dwBorderSideColorLeft;
  DWORD dwBorderSideColorTop;
  DWORD dwBorderSideColorRight;
  DWORD dwBorderSideColorBottom;
  tagQZBackgroundType eBackgroundType;
  tagQZBEdgeType eEdgeType;
  RECT rcBitmapCrop;
  DWORD dwBitmapEffect;
  BSTR bstrImageFilename;
  LONG lXRadiusScalar;
  LONG lXRadiusSetback;
  DWORD dwMarginOffsetLeft, dwMarginOffsetTop, dwMarginOffsetRight, dwMarginOffsetBottom;
  DWORD dwBorderOffsetLeft, dwBorderOffsetTop, dwBorderOffsetRight, dwBorderOffsetBottom;
  DWORD dwPaddingOffsetLeft, dwPaddingOffsetTop, dwPaddingOffsetRight, dwPaddingOffsetBottom;
  DWORD dwMarginScalarLeft, dwMarginScalarTop, dwMarginScalarRight, dwMarginScalarBottom;
  DWORD dwBorderScalarLeft, dwBorderScalarTop, dwBorderScalarRight, dwBorderScalarBottom;
  DWORD dwPaddingScalarLeft, dwPaddingScalarTop, dwPaddingScalarRight, dwPaddingScalarBottom;
};

inline constexpr CLSID CLSID_QZPBackground = QZ_GUID("DABAC032-1998-11D1-B9E5-00805FCD9693");

// Margin, border, padding and fill of an actor, and the conversions between its rectangle types.
QZ_INTERFACE(IQZPBackground, IUnknown, "DABA8047-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Create(IQZScene * pIQZParentScene) = 0;
  virtual HRESULT SetCostume(IQZCostume * pCostume, LPWSTR lpwsPrefix) = 0;
  virtual HRESULT DrawBackground(IQZGraphic * pGraphic, RECT * lprc) = 0;
  virtual HRESULT CalcAvailableRect(tagQZRectAdjustment eAdjustmentType, RECT * inRect, RECT * outRect) = 0;
  virtual HRESULT ConvertBoundsRect(tagQZBoundsRectType eInRectType, RECT * rcIn, tagQZBoundsRectType eOutRectType,
                                    RECT * rcOut) = 0;
  virtual HRESULT ConvertBoundsWidth(tagQZBoundsRectType eInRectType, LONG lIn, tagQZBoundsRectType eOutRectType,
                                     LONG * lOut) = 0;
  virtual HRESULT ConvertBoundsHeight(tagQZBoundsRectType eInRectType, LONG lIn, tagQZBoundsRectType eOutRectType,
                                      LONG * lOut) = 0;
  virtual HRESULT GetBackgroundExtents(RECT * pActorRect, tagQZBkgndExtents * pLeft, tagQZBkgndExtents * pTop,
                                       tagQZBkgndExtents * pRight, tagQZBkgndExtents * pBottom) = 0;
  virtual HRESULT GetAttributes(tagQZPBackgroundStruct * psAttrib) = 0;
  virtual HRESULT SetAttributes(tagQZPBackgroundStruct * psAttrib) = 0;
  virtual HRESULT GetBitmapSize(LONG * pWidth, LONG * pHeight) = 0;
  virtual HRESULT InitContent(IQZTelePrompter * pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows) = 0;
};

// ---- fail mode and cloning -----------------------------------------------------------------------------------------

// What a parent does when the actor's Build fails (tagQZFailMode).
QZ_INTERFACE(IQZFailMode, IUnknown, "DABA8096-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetFailMode(tagQZFailMode eFailMode) = 0;
  virtual HRESULT GetFailMode(tagQZFailMode * peFailMode) = 0;
};

// A new object initialised from this one, under riid.
QZ_INTERFACE(IQZCloneableObject, IUnknown, "DABA80A5-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Clone(REFIID riid, void** ppInterface) = 0;
};

// ---- containers ----------------------------------------------------------------------------------------------------

// A snapshot of a container's children, one reference each.
QZ_INTERFACE(IQZEnumActors, IUnknown, "DABA800D-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Next(ULONG ulNumRequest, IQZActor * *ppIQZAActors, ULONG * pulNumFetched) = 0;
  virtual HRESULT Skip(ULONG ulNumSkip) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IQZEnumActors * *ppEnum) = 0;
};

// Called once per child by IQZActorContainer::ForEach with the child's IQZActor (no reference added).
QZ_INTERFACE(IQZForEachCallback, IUnknown, "DABA805B-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT DoFunc(IUnknown * pIUnkElement) = 0;
};

// The children of a container actor, in ascending sequence order (equal orders in the order added).
QZ_INTERFACE(IQZActorContainer, IUnknown, "DABA800C-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT AddActor(IQZActor * pIQZAActor) = 0;
  virtual HRESULT RemoveActor(IQZActor * pIQZAActor) = 0;
  virtual HRESULT RemoveAll() = 0;
  virtual HRESULT GetActorCount(LONG * plCount) = 0;
  virtual HRESULT EnumActors(IQZEnumActors * *ppEnum) = 0;
  virtual HRESULT ForEach(LONG lFirst, LONG lLast, IQZForEachCallback * pCallback) = 0;
};

// ---- resizing ------------------------------------------------------------------------------------------------------

// Edge modes of the size-options word: top bits 0-3, bottom 4-7, left 8-11, right 12-15.
inline constexpr DWORD QZSO_TopMask = 0x0000000F;
inline constexpr DWORD QZSO_BottomMask = 0x000000F0;
inline constexpr DWORD QZSO_LeftMask = 0x00000F00;
inline constexpr DWORD QZSO_RightMask = 0x0000F000;
inline constexpr int QZSO_TopShift = 0;
inline constexpr int QZSO_BottomShift = 4;
inline constexpr int QZSO_LeftShift = 8;
inline constexpr int QZSO_RightShift = 12;
enum tagQZResizeMode : int32_t {
  RM_None_e = 0,
  RM_Collision_e = 1,
  RM_Intersection_e = 2,
  RM_Boundary_e = 3,
  RM_Opposite_e = 4,
};

// The actor side of the resize protocol: limits and resizes go through the actor's resize site; the Move
// operations move one edge of the actor's own bounding rectangle. Offsets are act-relative pixel deltas.
QZ_INTERFACE(IQZActorResize, IUnknown, "DABA8008-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetLeftResizeLimit(LONG * plLimit) = 0;
  virtual HRESULT GetRightResizeLimit(LONG * plLimit) = 0;
  virtual HRESULT GetTopResizeLimit(LONG * plLimit) = 0;
  virtual HRESULT GetBottomResizeLimit(LONG * plLimit) = 0;
  virtual HRESULT ResizeLeft(LONG lOffset) = 0;
  virtual HRESULT ResizeRight(LONG lOffset) = 0;
  virtual HRESULT ResizeTop(LONG lOffset) = 0;
  virtual HRESULT ResizeBottom(LONG lOffset) = 0;
  virtual HRESULT MoveLeftBoundary(LONG lOffset) = 0;
  virtual HRESULT MoveRightBoundary(LONG lOffset) = 0;
  virtual HRESULT MoveTopBoundary(LONG lOffset) = 0;
  virtual HRESULT MoveBottomBoundary(LONG lOffset) = 0;
  virtual HRESULT SetSizeOptions(DWORD dwSizeOptions) = 0;
  virtual HRESULT GetSizeOptions(DWORD * pdwSizeOptions) = 0;
};

// The container (or scene) side: how far a child's edge may move, and moving it with its siblings.
QZ_INTERFACE(IQZActorResizeSite, IUnknown, "DABA8009-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetActorLeftResizeLimit(IQZActor * pIQZAObject, DWORD dwSizeOption, LONG * plLimit) = 0;
  virtual HRESULT GetActorRightResizeLimit(IQZActor * pIQZAObject, DWORD dwSizeOption, LONG * plLimit) = 0;
  virtual HRESULT GetActorTopResizeLimit(IQZActor * pIQZAObject, DWORD dwSizeOption, LONG * plLimit) = 0;
  virtual HRESULT GetActorBottomResizeLimit(IQZActor * pIQZAObject, DWORD dwSizeOption, LONG * plLimit) = 0;
  virtual HRESULT ResizeActorLeft(IQZActor * pIQZAObject, DWORD dwSizeOption, LONG lOffset) = 0;
  virtual HRESULT ResizeActorRight(IQZActor * pIQZAObject, DWORD dwSizeOption, LONG lOffset) = 0;
  virtual HRESULT ResizeActorTop(IQZActor * pIQZAObject, DWORD dwSizeOption, LONG lOffset) = 0;
  virtual HRESULT ResizeActorBottom(IQZActor * pIQZAObject, DWORD dwSizeOption, LONG lOffset) = 0;
};

// ---- storyboard registration -----------------------------------------------------------------------------------------

enum tagQZAttributeType : int32_t {
  AT_Invalid_e = 0,
  AT_String_e = 1,
  AT_Integer_e = 2,
  AT_Boolean_e = 3,
  AT_Percentage_e = 4,
  AT_Single_Enum_e = 5,
  AT_Multiple_Enum_e = 6,
  AT_RGBA_e = 7,
  AT_Int_Percent_e = 8,
  AT_Point_e = 9,
  AT_Size_e = 10,
  AT_Rect_e = 11,
  AT_FileName_e = 12,
};

// One costume attribute a class understands. Owns its strings and its valid-value array (task allocator).
struct tagQZAttributeDescription {
  BSTR bstrName;
  tagQZAttributeType eType;
  LONG lValidValueCount;
  BSTR* bstrValidValues;
  BSTR bstrDefaultValue;
};

enum tagQZObjectType : int32_t {
  OT_Act_e = 0,
  OT_Scene_e = 1,
  OT_Actor_e = 2,
  OT_Property_e = 3,
};

// What a class is; every string is a new BSTR owned by the caller.
struct tagQZObjectInfo {
  BSTR bstrVersion;
  BSTR bstrProductVersion;
  BSTR bstrFileVersion;
  BSTR bstrClassName;
  BSTR bstrDisplayName;
  BSTR bstrDescription;
  tagQZObjectType eObjectType;
};

// Attribute descriptions, copied out; FreeElems releases records handed out by Next.
QZ_INTERFACE(IQZEnumAttributes, IUnknown, "DABA804F-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Next(ULONG celt, tagQZAttributeDescription * rgelt, ULONG * pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IQZEnumAttributes * *ppEnum) = 0;
  virtual HRESULT InitElems(ULONG ulNumElems, tagQZAttributeDescription * pElems) = 0;
  virtual HRESULT CopyElems(ULONG ulNumElems, tagQZAttributeDescription * pElemsSrc,
                            tagQZAttributeDescription * pElemsDest) = 0;
  virtual HRESULT FreeElems(ULONG ulNumElems, tagQZAttributeDescription * pElems) = 0;
};

QZ_INTERFACE(IQZStoryBoardRegister, IUnknown, "DABA8051-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetObjectInfo(tagQZObjectInfo * pInfo) = 0;
  virtual HRESULT EnumAttributes(IQZEnumAttributes * *ppEnum) = 0;
};

// ---- text and bitmap actor records ---------------------------------------------------------------------------------

enum tagQZTextAlign : int32_t {
  TA_HorzAlignLeft_e = 0,
  TA_HorzAlignCenter_e = 1,
  TA_HorzAlignRight_e = 2,
  TA_VertAlignTop_e = 16,
  TA_VertAlignCenter_e = 17,
  TA_VertAlignBottom_e = 18,
  TA_VertJustifyFL_e = 19,
  TA_VertJustifyHL_e = 20,
  TA_VertJustifyZL_e = 21,
};

// The text actor's attribute record; dwValidFields selects the fields (0x1 content ... 0x10000 transform). The
// string and the four references handed out by GetAttributes belong to the caller.
struct tagQZATextStruct {
  DWORD dwValidFields;
  BSTR bstrContent;
  IQZPFont* pIQZPFont;
  IQZPColor* pIQZPCText;
  LONG fSingleLine;
  LONG lLineHeightScalar;
  LONG lLineHeightOffset;
  LONG lMinCharSpacing;
  tagQZTextAlign taVertAlignment;
  tagQZTextAlign taHorzAlignment;
  IQZPColor* pIQZPCOutline;
  LONG lOutlineDepth;
  IQZPColor* pIQZPCExtrusion;
  POINT ptExtrusionOffset;
  LONG l3DInnerContrast;
  LONG l3DOuterContrast;
  DWORD dwEffects;
  LONG lTextTransform;
};

enum tagQZBitmapAlign : int32_t {
  BA_HorzAlignLeft_e = 0,
  BA_HorzAlignCenter_e = 1,
  BA_HorzAlignRight_e = 2,
  BA_VertAlignTop_e = 16,
  BA_VertAlignCenter_e = 17,
  BA_VertAlignBottom_e = 18,
};

// The bitmap actor's attribute record (0x01 image source, 0x02 crop, 0x04 effects, 0x08 and 0x10 alignments).
struct tagQZABitmapStruct {
  DWORD dwValidFields;
  BSTR bstrImageSource;
  RECT rcCrop;
  DWORD dwEffects;
  tagQZBitmapAlign baVertAlignment;
  tagQZBitmapAlign baHorzAlignment;
};

// ---- hit testing -----------------------------------------------------------------------------------------------------

// For storyboard tools: is this the actor of an instance id, does a point lie on it (its own rectangle only).
QZ_INTERFACE(IQZStoryBoardUI, IUnknown, "DABA8053-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Hit(LONG lActorInstanceID, IQZActor * *ppIQZATarget) = 0;
  virtual HRESULT HitTest(tagQZCoordinateSystem eCoordSys, POINT ptCursorPos, IQZActor * *ppIQZATarget) = 0;
};

// ---- the actor library's classes ------------------------------------------------------------------------------------

inline constexpr CLSID CLSID_QZEnumActors = QZ_GUID("DABAC045-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZEnumAttributes = QZ_GUID("DABAC046-1998-11D1-B9E5-00805FCD9693");

inline constexpr CLSID CLSID_QZAVideo = QZ_GUID("DABAC016-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZAGroup = QZ_GUID("DABAC01F-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZAVector = QZ_GUID("DABAC028-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZAText = QZ_GUID("DABAC027-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZPFont = QZ_GUID("DABAC02A-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZPColor = QZ_GUID("DABAC02F-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZAClock = QZ_GUID("DABAC005-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZABitmap = QZ_GUID("DABAC02E-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZAGridHeader = QZ_GUID("DABAC030-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZATemplate = QZ_GUID("DABAC03A-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZACompoundText = QZ_GUID("DABAC042-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZICTContext = QZ_GUID("DABAC020-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZAInsertion = QZ_GUID("DABAC06B-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZAMuppetMaster = QZ_GUID("DABAC06C-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZABackgroundPainter = QZ_GUID("DABAC05B-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZAPageSequencer = QZ_GUID("DABAC05E-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZIPage = QZ_GUID("DABAC05F-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZAReplicator = QZ_GUID("DABAC07D-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZAutonomousGridActor = QZ_GUID("DABAC083-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZAInteractiveTrigger = QZ_GUID("DABAC46E-1998-11D1-B9E5-00805FCD9693");

// The actor library's component categories (beside CATID_HalvoraObjects).
inline constexpr CATID CATID_HalvoraActorObjects = QZ_GUID("DABA1004-1998-11D1-B9E5-00805FCD9693");
inline constexpr CATID CATID_HalvoraPropertyObjects = QZ_GUID("DABA1006-1998-11D1-B9E5-00805FCD9693");
inline constexpr CATID CATID_HalvoraStoryBoardRegistrableObjects = QZ_GUID("DABA1007-1998-11D1-B9E5-00805FCD9693");
inline constexpr CATID CATID_HalvoraStoryBoardInteractiveObjects = QZ_GUID("DABA1008-1998-11D1-B9E5-00805FCD9693");
