// The paging actors: the page object and the two actors that show their scene's data rows page by page, the
// page sequencer (one page per row) and the replicator (copies of a group laid out across and down each page)
// (part of idl/halvora.h).
#pragma once

#include "idl/qzcommon.h"

// ---- the sequencer's record, shared by both paging actors ----------------------------------------------------------

// Valid bits of tagQZASequencerStruct::dwValidFields.
inline constexpr DWORD QZASEQ_TransitionType = 0x01;
inline constexpr DWORD QZASEQ_TransitionSteps = 0x02;
inline constexpr DWORD QZASEQ_TransitionInterval = 0x04;
inline constexpr DWORD QZASEQ_MaxPages = 0x08;
inline constexpr DWORD QZASEQ_MinPageDuration = 0x10;

// Page timing and transition; a field is taken or given only when its bit is set.
struct tagQZASequencerStruct {
  DWORD dwValidFields;
  tagQZOSBTransitionType eTransitionType;
  LONG lTransitionSteps;
  LONG lTransitionInterval;
  LONG lSTBMaxPages;         // -1: no maximum
  LONG lSTBMinPageDuration;  // milliseconds; -1: no minimum
};

// ---- page --------------------------------------------------------------------------------------------------------

// One page of a paging actor: the actors shown together, with the page's play time and duration. Each lifecycle
// step goes to every actor; an actor's failure is logged and the step goes on.
QZ_INTERFACE(IQZIPage, IUnknown, "DABA809B-1998-11D1-B9E5-00805FCD9693") {
  // Adds a copy (IQZCloneableObject) of every actor the enumerator gives, from its current position.
  virtual HRESULT Create(IQZEnumActors * pEnumActors, RECT * pRectBounds) = 0;
  // Destroys and releases every actor; play time and duration back to 0. Always S_OK.
  virtual HRESULT Destroy() = 0;
  virtual HRESULT InitContent(IQZTelePrompter * pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows,
                              FILETIME ftPlayTime) = 0;
  virtual HRESULT Build(IQZGraphic * pIQZGraphic, FILETIME ftPlayTime) = 0;
  virtual HRESULT Render(IQZGraphic * pIQZGraphic, FILETIME ftPlayTime) = 0;
  virtual HRESULT Refresh(IQZGraphic * pIQZGraphic, FILETIME ftPlayTime) = 0;
  virtual HRESULT GetPlayTime(FILETIME * pftPlayTime) = 0;
  virtual HRESULT SetPlayTime(FILETIME ftPlayTime) = 0;
  virtual HRESULT GetDuration(LONG * plDuration) = 0;  // milliseconds
  virtual HRESULT SetDuration(LONG lDuration) = 0;
  // Adds the actor itself (no copy).
  virtual HRESULT LoadReplicant(IQZActor * pIQZActor) = 0;
};

// ---- page sequencer ----------------------------------------------------------------------------------------------

inline constexpr DWORD QZAPS_SequencerAttribs = 0x01;

struct tagQZAPageSequencerStruct {
  DWORD dwValidFields;
  tagQZASequencerStruct stSequencerAttribs;
};

QZ_INTERFACE(IQZAPageSequencer, IUnknown, "DABA809A-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetAttributes(tagQZAPageSequencerStruct * psAttrib) = 0;
  virtual HRESULT SetAttributes(tagQZAPageSequencerStruct * psAttrib) = 0;
  virtual HRESULT GetPageCount(LONG * plPageCount) = 0;
};

// ---- replicator --------------------------------------------------------------------------------------------------

enum tagQZReplicatorOrientation : int32_t {
  QZRO_None_e = 0,
  QZRO_Down_e = 1,    // data rows fill a column top to bottom, then the next column
  QZRO_Across_e = 2,  // data rows fill a row left to right, then the next row
};

// Valid bits of tagQZAReplicatorStruct::dwValidFields.
inline constexpr DWORD QZAR_SequencerAttribs = 0x01;
inline constexpr DWORD QZAR_PrimaryOrientation = 0x02;
inline constexpr DWORD QZAR_SecondaryOrientation = 0x04;
inline constexpr DWORD QZAR_MinRowSpacing = 0x08;
inline constexpr DWORD QZAR_MinGroupSpacing = 0x10;
inline constexpr DWORD QZAR_MaxPerPage = 0x20;
inline constexpr DWORD QZAR_RowAlignment = 0x40;

struct tagQZAReplicatorStruct {
  DWORD dwValidFields;
  tagQZASequencerStruct stSequencerAttribs;
  tagQZReplicatorOrientation ePrimaryOrientation;
  tagQZReplicatorOrientation eSecondaryOrientation;
  LONG lSTBMinRowSpacing;
  LONG lSTBMinGroupSpacing;
  LONG lSTBMaxPerPage;
  tagQZVectorAlign eRowAlignment;
};

QZ_INTERFACE(IQZAReplicator, IUnknown, "DABA80A1-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetAttributes(tagQZAReplicatorStruct * psAttrib) = 0;
  virtual HRESULT SetAttributes(tagQZAReplicatorStruct * psAttrib) = 0;
  virtual HRESULT GetPageCount(LONG * plPageCount) = 0;
};
