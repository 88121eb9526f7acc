#include "ControlTable.h"

#include <windows.h>

#include "ProgramTexts.h"

namespace {

// SS_NOPREFIX shows an ampersand in a caption as it is, instead of underlining the letter after
// it.
constexpr unsigned long LabelStyle = SS_LEFT | SS_NOPREFIX;
constexpr unsigned long ButtonStyle = WS_TABSTOP | BS_PUSHBUTTON;
// ES_AUTOHSCROLL lets the text grow past the box's width; without it typing stops at the right
// edge.
constexpr unsigned long EditStyle = WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL;
// Owner data: the list holds no text, only a count; each visible line is drawn from the log's
// store. No selection, no horizontal scrolling, and exactly the height it is given.
constexpr unsigned long LogListStyle =
    WS_TABSTOP | WS_VSCROLL | LBS_NODATA | LBS_OWNERDRAWFIXED | LBS_NOSEL | LBS_NOINTEGRALHEIGHT;

}  // namespace

const std::array<TControlPlace, 9> ControlTable{{
    {TControlId::Label1,
     L"STATIC",
     ProgramTexts::AddressLabel,
     {8, 16, 60, 12},
     AnchorLeftTop,
     true,
     LabelStyle,
     0},
    {TControlId::Label2,
     L"STATIC",
     ProgramTexts::PathLabel,
     {8, 48, 60, 12},
     AnchorLeftTop,
     true,
     LabelStyle,
     0},
    {TControlId::Button1,
     L"BUTTON",
     ProgramTexts::StartButton,
     {168, 72, 65, 25},
     AnchorLeftTop,
     false,
     ButtonStyle,
     0},
    {TControlId::ListBox1,
     L"LISTBOX",
     "",
     {8, 104, 396, 273},
     AnchorRight | AnchorBottom,
     true,
     LogListStyle,
     WS_EX_CLIENTEDGE},
    {TControlId::Button2,
     L"BUTTON",
     ProgramTexts::PauseButton,
     {240, 72, 65, 25},
     AnchorLeftTop,
     false,
     ButtonStyle,
     0},
    {TControlId::Edit1,
     L"EDIT",
     "",
     {72, 40, 332, 20},
     AnchorRight,
     true,
     EditStyle,
     WS_EX_CLIENTEDGE},
    {TControlId::Edit2,
     L"EDIT",
     "",
     {72, 8, 332, 20},
     AnchorRight,
     true,
     EditStyle,
     WS_EX_CLIENTEDGE},
    {TControlId::Button3,
     L"BUTTON",
     ProgramTexts::SelectFileButton,
     {72, 72, 89, 25},
     AnchorLeftTop,
     true,
     ButtonStyle,
     0},
    {TControlId::Button4,
     L"BUTTON",
     ProgramTexts::CancelButton,
     {312, 72, 65, 25},
     AnchorLeftTop,
     false,
     ButtonStyle,
     0},
}};

// Searches the table from the front. An id with no entry yields the first one, Label1's, so the
// returned reference is always valid.
const TControlPlace& PlaceOf(TControlId id) {
  for (const TControlPlace& place : ControlTable) {
    if (place.Id == id) {
      return place;
    }
  }
  return ControlTable.front();
}

TControlId NextTabStop(TControlId from, const std::function<bool(TControlId)>& enabled,
                       TControlId fallback) {
  const std::size_t count = ControlTable.size();
  std::size_t at = 0;
  while (at < count && ControlTable[at].Id != from) {
    ++at;
  }
  for (std::size_t step = 1; step < count; ++step) {
    const TControlPlace& place = ControlTable[(at + step) % count];
    if ((place.Style & WS_TABSTOP) && enabled(place.Id)) {
      return place.Id;
    }
  }
  return fallback;
}
