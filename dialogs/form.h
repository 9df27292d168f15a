// Dialogs that mix the engine's elements (radio groups, the button row) with input fields of
// typed text, in one focus order, with the engine's keys: TAB or CURSOR RIGHT next element,
// SHIFT TAB or CURSOR LEFT previous, RETURN accepts (the button row's "Abbruch" cancels), ESC
// cancels, ALT with a marked letter goes to its item or field. In a field, characters are
// typed at its end and BACKSPACE takes the last one, as in the trigger dialog's sequences.
//
//   DlgDrawField   draws a field's label and its input cells
//   DlgForm::Run   runs the elements until the user accepts or cancels
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dialogs/engine.h"

struct DlgField {
  int x = 0, y = 0;          // client position of the input cells
  int width = 1;             // input cells; at most width - 1 characters, the cursor after them
  int labelX = 0;            // client column of the label (on row y)
  const char* label = "";    // '#' marks the hotkey letter (ALT with it focuses the field)
  const char* allowed = "";  // the characters it takes; "" takes every printable one
  std::string text;
};

void DlgDrawField(const DlgField& field);

class DlgForm {
 public:
  // groups: the engine's elements as DlgBuildGroup built them, the button row among them.
  DlgForm(DlgGroup* groups, int groupCount) : groups_(groups), groupCount_(groupCount) {}
  // Elements in focus order.
  void AddGroup(int index) { elements_.push_back({index, nullptr}); }
  void AddField(DlgField* field) { elements_.push_back({-1, field}); }
  // Called after each change of a field's text (a preview of what it means).
  void OnEdit(void (*edited)(void* context), void* context) {
    edited_ = edited;
    context_ = context;
  }
  // Runs from element *focus; DlgAccept or DlgCancel, *focus the element it ended on.
  int Run(int* focus);
  // The element of a field, for a caller that sends the focus back to it after an error.
  int ElementOf(const DlgField* field) const;

 private:
  struct Element {
    int group;
    DlgField* field;
  };
  int FieldKeys(DlgField& field, KitEvent* event);
  bool FieldHotkey(uint16_t key, int* element) const;
  int ElementOfGroup(int group) const;

  DlgGroup* groups_;
  int groupCount_;
  std::vector<Element> elements_;
  void (*edited_)(void*) = nullptr;
  void* context_ = nullptr;
};
