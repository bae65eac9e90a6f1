// QZMarkupLayout: the markup layout engine. It walks a stream of markup elements (the parser's result) and lays
// it out inside a rectangle as pages (vector actors, top to bottom) of lines (vector actors, left to right) of
// element actors (text runs, inline images, rating rows), with formatting contexts on a stack, fields filled
// from a field map, and lists, alternate lists, series and cases tried on a temporary page before the items
// that qualify are laid out for real. The finished pages wait in a page queue; the owner shows the first.
//
// The engine belongs to one owning actor (the compound text actor, the grid actor), which gives it its
// settings, its parent scene and own actor, the markup and the rows, and drives one layout pass at a time. It
// takes no lock: one thread lays an owner out at a time.
//
// What markup (and field values laid out as markup) can make it do is bounded: constructs and formatting
// contexts nest at most kMaxMarkupNesting deep ("HTML failure." beyond), font heights are clamped to
// 1..kMaxMarkupFontHeight and image sizes beyond 32 bits are refused (the alternate text follows), and rows
// beyond 32 bits count as past the maximum rows.
#pragma once

#include "com/bstr.h"
#include "framework/qzmethodcontext.h"
#include "idl/halvora.h"

#include <deque>
#include <string>
#include <vector>

class QZAttributeList;

// The costume settings the layout reads.
struct MarkupLayoutSettings {
  qz::ComPtr<IQZPFont> font;
  qz::ComPtr<IQZPColor> text_color;
  qz::ComPtr<IQZPColor> outline_color;
  qz::ComPtr<IQZPColor> extrusion_color;
  tagQZTextAlign vert_align = TA_VertAlignTop_e;
  tagQZTextAlign horz_align = TA_HorzAlignLeft_e;
  LONG letter_spacing = 0;
  LONG outline_depth = 0;
  POINT extrusion_offset{};
  DWORD effects = 0;
  LONG line_spacing = 0;
  bool single_line = false;

  // The text attributes of an actor's attribute record (all but its content and element stream), as
  // psAttrib->dwValidFields selects them. The single-line flag travels with the text colour; an owner that
  // keeps it apart passes its own.
  void Report(tagQZACompoundTextStruct* psAttrib, bool single_line_flag) const;
  // Takes the selected text attributes. A null property or an alignment out of range is refused: its bit is
  // cleared and false returned, the others are still taken. *single_line_flag receives the flag given with
  // the text colour.
  bool Take(tagQZACompoundTextStruct* psAttrib, bool* single_line_flag);

  // The owner's SetCostume: the font and the three colours (made once, then given the costume), and the text
  // attributes (alignments, spacings, outline depth, decoration, extrusion offset); an attribute the costume
  // does not hold leaves its setting. The text itself and the single-line flag are the owner's to read.
  void ReadCostume(const CQZMethodContext& ctx, IQZCostume* costume);
  // The owner's EnumAttributes: the text attributes the costume reads (with text-content and text-singleline),
  // and then those of the property objects (font, the three colours, background).
  static void AddTextAttributes(QZAttributeList& attributes);
  static void AddPropertyAttributes(QZAttributeList& attributes);
};

using TentativeList = std::vector<qz::ComPtr<IQZMarkupElement>>;

class QZMarkupLayout {
 public:
  // Method contexts of the engine name the owner's class.
  explicit QZMarkupLayout(const CLSID& owner) : clsid_(owner) {}
  ~QZMarkupLayout();
  QZMarkupLayout(const QZMarkupLayout&) = delete;
  QZMarkupLayout& operator=(const QZMarkupLayout&) = delete;

  // ---- what the owner gives ---------------------------------------------------------------------------------
  MarkupLayoutSettings settings;
  qz::ComPtr<IQZScene> scene;      // parent scene of every actor the engine makes
  IQZActor* owner = nullptr;       // parent actor of the saved pages (no reference)
  LONG owner_id = 0;               // for the "No content." and "No valid tags." reports
  std::u16string owner_name;
  std::u16string markup;           // the markup text
  qz::ComPtr<IQZEnumMarkupElements> elements;  // parsed from markup on first need
  qz::ComPtr<IQZFieldMap> field_map;
  LONG base_row = 0;
  LONG max_rows = 0;               // -1: no limit
  bool measuring = true;           // lines go on past the page's bottom
  // How the "No content." and "No valid tags." reports name the parent act's look-up, and whether an id that
  // could not be read is left out of the report (else it is reported as 0).
  const char16_t* parent_act_step = u"Getting parrent act.";
  bool omit_unread_ids = false;

  // ---- the owner's operations ---------------------------------------------------------------------------------
  // Parses the markup into `elements` when there is none ("No content." for an empty markup).
  HRESULT EnsureElements();
  // Walks the whole stream into a fresh field map and resolves it against the table: every field and case
  // element within the rows is registered under base row + its row.
  HRESULT RegisterFields(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows);
  // One layout pass into a page of the padding size; fills the extents' content fields.
  HRESULT Layout(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime, LONG width, LONG height,
                 tagQZDisplayExtents* pdeExtents);
  // Refreshes the first page of the queue (none: nothing).
  HRESULT RefreshFirstPage(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime);
  // Destroys the pages, contexts, lines and elements of the last pass and resets the running values.
  HRESULT ResetLayout();
  // The first page of the queue, or null.
  IQZActor* FirstPage() const { return queue_.empty() ? nullptr : queue_.front().Get(); }
  size_t PageCount() const { return queue_.size(); }

  // ---- dispatch ---------------------------------------------------------------------------------------------
  HRESULT ProcessMarkupText(const std::u16string& text, qz::ComPtr<IQZEnumMarkupElements>& out);
  HRESULT ProcessMarkupElements(IQZGraphic* g, const FILETIME* t, IQZEnumMarkupElements* e);
  HRESULT ProcessMarkupElement(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el, IQZEnumMarkupElements* e,
                               TentativeList* callers);

 private:
  struct Running {
    LONG ascent = 0;
    LONG descent = 0;
    LONG width_left = 0;
    LONG height_left = 0;
    bool line_text = false;
  };

  // ---- accessors: the tentative members while the process state is not normal ---------------------------
  bool Tentative() const { return !states_.empty() && states_.back() != PS_Normal_e; }
  Running& R() { return Tentative() ? tentative_ : committed_; }
  qz::ComPtr<IQZActor>& Page() { return Tentative() ? temp_page_ : page_; }
  qz::ComPtr<IQZActor>& Line() { return Tentative() ? temp_line_ : line_; }

  // ---- contexts and pages -----------------------------------------------------------------------------------
  HRESULT CreateContext();
  HRESULT InstallContext(IQZGraphic* g);
  HRESULT DeleteContext();
  HRESULT FlushContextStack();
  HRESULT CreatePage(const RECT& rc);
  HRESULT FormatPage(IQZGraphic* g, FILETIME t);
  HRESULT SavePage();
  HRESULT FlushPageQueue();
  HRESULT PrepareGraphic(IQZGraphic* g);

  // ---- lines and elements -----------------------------------------------------------------------------------
  HRESULT CreateLine(const RECT& rc);
  HRESULT FormatLine(IQZGraphic* g, FILETIME t);
  HRESULT SaveLine();
  HRESULT WillWordFitOnNextLine(const std::u16string& word, LONG reserve, IQZGraphicDraw* draw);
  HRESULT CreateElement(REFCLSID clsid, const RECT& rc);
  HRESULT CreateTextElement(const std::u16string& text, const RECT& rc);
  HRESULT CreateImageElement(const std::u16string& name, const RECT& rc);
  HRESULT AlignElement(IQZGraphic* g, FILETIME t);
  HRESULT SaveElement();
  HRESULT SkipItem(tagQZMarkupElementType type, IQZEnumMarkupElements* e);
  HRESULT AddTextElement(const std::u16string& text, TentativeList* list);
  HRESULT ResetResolveType();
  HRESULT ReportFailure_Field(LONG failMode, HRESULT result, const std::u16string& name);
  HRESULT ShowHTMLError(LONG type);

  // ---- process state ----------------------------------------------------------------------------------------
  HRESULT SetProcessState(tagQZCTProcessState state);
  HRESULT PopProcessState();
  HRESULT ProcessValidItems(IQZGraphic* g, const FILETIME* t, TentativeList* list);
  HRESULT ReleaseTentativeElements(TentativeList* list);
  HRESULT RecreateTentative(const CQZMethodContext& ctx);
  HRESULT DiscardTentative(const CQZMethodContext& ctx);
  void CleanTentativeAfterFailure(const CQZMethodContext& ctx) noexcept;
  // The pops on a failure path: logged, never replacing the first error.
  void PopAfterFailure(const CQZMethodContext& ctx) noexcept;

  // ---- text runs, fonts, colours, breaks --------------------------------------------------------------------
  HRESULT ProcessMEText(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el);
  HRESULT ProcessTextSegment(IQZGraphic* g, const FILETIME* t, std::u16string text, IQZMarkupElement* el);
  HRESULT ProcessMEFont(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el);
  HRESULT ProcessMEColor(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el);
  HRESULT ProcessMEPopContext(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el);
  HRESULT ProcessMELineBreak(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el);
  HRESULT ProcessMEPageBreak(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el);
  HRESULT ProcessLineBreak(IQZGraphic* g, const FILETIME* t);
  HRESULT ProcessPageBreak(IQZGraphic* g, const FILETIME* t);
  tagQZICTContextStruct ContextProps(const CQZMethodContext& ctx, DWORD bits, std::u16string_view step);

  // ---- fields -----------------------------------------------------------------------------------------------
  HRESULT ProcessMEField(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el);
  HRESULT ProcessFieldType_default(IQZGraphic* g, const FILETIME* t, IQZField* field, IQZMEField* el);
  HRESULT ProcessFieldType_time(IQZGraphic* g, const FILETIME* t, IQZField* field, IQZMEField* el);
  // Lays a value out: as plain text, or parsed as markup when it holds "<" or "&".
  HRESULT LayOutValue(IQZGraphic* g, const FILETIME* t, const std::u16string& text, IQZMEField* el);
  // The absolute row of an element row, or false when it lies outside the rows (past max rows or 32 bits).
  bool RowInRange(LONG row, LONG* absolute) const;

  // ---- lists, alternate lists, series, cases ----------------------------------------------------------------
  HRESULT ProcessMEList(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el, IQZEnumMarkupElements* e,
                        TentativeList* list);
  HRESULT ProcessMEListItem(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el, IQZEnumMarkupElements* e,
                            TentativeList* list);
  HRESULT ProcessMEAltList(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el, IQZEnumMarkupElements* e,
                           TentativeList* list);
  HRESULT ProcessMESeries(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el, IQZEnumMarkupElements* e,
                          TentativeList* list);
  HRESULT ProcessMECase(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el, IQZEnumMarkupElements* e,
                        TentativeList* list);
  HRESULT WillRatingMarkupElementBuild(IQZEnumMarkupElements* e, bool* will);

  // ---- bitmaps and ratings ----------------------------------------------------------------------------------
  HRESULT ProcessMEBitmap(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el, bool place);
  HRESULT ProcessBitmap_default(IQZGraphic* g, const FILETIME* t, tagQZMEBitmapInfo* info, bool place);
  HRESULT ProcessBitmap_alt(IQZGraphic* g, const FILETIME* t, tagQZMEBitmapInfo* info, IQZMarkupElement* el);
  HRESULT ProcessMERating(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el, IQZEnumMarkupElements* e);
  void WriteRatingText(const CQZMethodContext& ctx, IQZGraphic* g, const FILETIME* t, const std::u16string& format,
                       const std::u16string& value, IQZMarkupElement* field);
  HRESULT CreateRatingVector(qz::ComPtr<IQZActor>& out);
  HRESULT CreateRatingImage(const std::u16string& format, const std::u16string& value, IQZGraphic* g,
                            const FILETIME* t);

  // Counts a construct opened on the stack for as long as it is open; beyond the bound, "HTML failure.".
  class Nesting {
   public:
    Nesting(QZMarkupLayout& layout, const CQZMethodContext& ctx, LONG type);
    ~Nesting() { --layout_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    QZMarkupLayout& layout_;
  };

  // Raises the "No content." or "No valid tags." report with the owner's diagnostics.
  [[noreturn]] void RaiseOwnerReport(const CQZMethodContext& ctx, DWORD code, std::u16string_view what,
                                     const std::u16string* text);

  // The context of one of the engine's steps: the owner's class, no interface.
  CQZMethodContext MethodContext(LPCWSTR name) const { return {clsid_, IID_NULL, name}; }

  const CLSID& clsid_;
  std::u16string last_parsed_;

  qz::ComPtr<IQZICTContext> context_;
  std::vector<qz::ComPtr<IQZICTContext>> context_stack_;
  std::deque<qz::ComPtr<IQZActor>> queue_;
  qz::ComPtr<IQZActor> page_, temp_page_;
  qz::ComPtr<IQZActor> line_, temp_line_;
  qz::ComPtr<IQZActor> element_;
  Running committed_, tentative_;
  std::vector<tagQZCTProcessState> states_;
  int depth_ = 0;  // ProcessMarkupElement calls open on the stack

  // List state and flags of the text runs.
  std::u16string separator_, terminator_;
  bool in_list_item_ = false;
  bool separator_pending_ = false;
  bool terminator_present_ = false;
  bool field_text_ = false;
  bool item_text_dropped_ = false;
};
