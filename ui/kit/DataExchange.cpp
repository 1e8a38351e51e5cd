/*
 * Moves values between a dialog's controls and the program's variables, in the direction m_save
 * gives: from control to variable when it is set, the other way otherwise. Numbers typed by the
 * person go through ParseInteger and a range check, and a bad one ends in Fail, which shows a
 * message and throws, so the variable keeps its old value. A missing control or one of the wrong
 * type is a mistake in the program and throws std::logic_error without a message box.
 */
#include "ui/kit/DataExchange.h"

#include <algorithm>
#include <cwctype>
#include <limits>

#include "common/Text.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/Resources.h"
#include "ui/kit/Styles.h"

namespace UiKit {

namespace {

// The text must contain both marks: for a mark that is not found, replace throws
// std::out_of_range. The parameters are long long so that int and unsigned bounds both fit.
std::wstring FillRange(long long low, long long high) {
  std::wstring text = DataExchange::kEnterIntegerBetween;
  text.replace(text.find(L"%1"), 2, std::to_wstring(low));
  text.replace(text.find(L"%2"), 2, std::to_wstring(high));
  return text;
}

template <class T>
T& As(Window& control, int controlId, const char* kind) {
  auto* typed = dynamic_cast<T*>(&control);
  if (typed == nullptr) {
    throw std::logic_error("control " + std::to_string(controlId) + " is no " + kind);
  }
  return *typed;
}

}  // namespace

Window& DataExchange::Control(int controlId) const {
  const std::shared_ptr<Window> control = m_dialog.GetChild(controlId);
  if (!control) {
    throw std::logic_error("the dialog has no control " + std::to_string(controlId) + " to exchange data with");
  }
  return *control;
}

void DataExchange::Fail(int controlId, const std::wstring& text) {
  Desktop& desktop = m_dialog.GetDesktop();
  MessageBox(desktop, m_dialog.GetId(), text, desktop.GetResources().ApplicationTitle(), kBoxOk | kBoxIconExclamation);
  // After the box: the person goes on where the fault is.
  if (const std::shared_ptr<Window> control = m_dialog.GetChild(controlId); control && !m_dialog.IsDestroyed()) {
    // The control is looked up only after the box has closed, and the dialog is checked too, as
    // either may have gone in the meantime.
    control->SetFocus();
  }
  // Fail never returns normally; the callers rely on this and store the number right after it
  // without another check.
  throw ExDataExchangeFailed("control " + std::to_string(controlId) + ": " + Common::ToUtf8(text));
}

// Accepts blanks, one sign, digits and blanks again, and nothing else: " +42 " gives 42, while "4
// 2", "-" and an empty field are refused. `number` is written only on success.
bool DataExchange::ParseInteger(int controlId, long long& number, bool allowSign) const {
  const std::wstring text = Control(controlId).GetText();
  std::size_t i = 0;
  auto skipBlanks = [&] {
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) {
      ++i;
    }
  };
  skipBlanks();
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) {
    // Without allowSign just the minus is refused, even in "-0"; a plus still passes.
    if (text[i] == L'-' && !allowSign) {
      return false;
    }
    negative = text[i] == L'-';
    ++i;
  }
  const std::size_t firstDigit = i;
  // Far beyond every range asked for, and far from overflowing: more digits are refused as too many.
  constexpr long long kLimit = 1LL << 40;
  long long value = 0;
  while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') {
    value = value * 10 + (text[i] - L'0');
    if (value > kLimit) {
      return false;
    }
    ++i;
  }
  if (i == firstDigit) {
    return false;
  }
  skipBlanks();
  if (i != text.size()) {
    return false;
  }
  number = negative ? -value : value;
  return true;
}

void DataExchange::Text(int controlId, std::wstring& value) {
  Window& control = Control(controlId);
  if (m_save) {
    value = control.GetText();
  } else {
    control.SetText(value);
  }
}

void DataExchange::Integer(int controlId, int& value) {
  if (!m_save) {
    Control(controlId).SetText(std::to_wstring(value));
    return;
  }
  long long number = 0;
  // The parse comes first, so the limits are compared only with a number that was really read.
  if (!ParseInteger(controlId, number, true) || number < std::numeric_limits<int>::min() ||
      number > std::numeric_limits<int>::max()) {
    Fail(controlId, kEnterInteger);
  }
  value = static_cast<int>(number);
}

void DataExchange::Unsigned(int controlId, unsigned& value) {
  if (!m_save) {
    Control(controlId).SetText(std::to_wstring(value));
    return;
  }
  long long number = 0;
  if (!ParseInteger(controlId, number, false) || number < 0 || number > std::numeric_limits<unsigned>::max()) {
    Fail(controlId, kEnterPositiveInteger);
  }
  value = static_cast<unsigned>(number);
}

void DataExchange::IntegerInRange(int controlId, int& value, int low, int high) {
  // A copy takes the new number, so `value` is untouched if the range check fails. When writing to
  // the control, the range is not checked.
  int taken = value;
  Integer(controlId, taken);
  if (m_save && (taken < low || taken > high)) {
    Fail(controlId, FillRange(low, high));
  }
  value = taken;
}

void DataExchange::UnsignedInRange(int controlId, unsigned& value, unsigned low, unsigned high) {
  unsigned taken = value;
  Unsigned(controlId, taken);
  if (m_save && (taken < low || taken > high)) {
    Fail(controlId, FillRange(low, high));
  }
  value = taken;
}

void DataExchange::Check(int controlId, int& value) {
  auto& button = As<Button>(Control(controlId), controlId, "button");
  if (m_save) {
    value = button.GetCheck();
  } else {
    button.SetCheck(value);
  }
}

void DataExchange::Radio(int firstControlId, int& index) {
  const std::vector<std::shared_ptr<Window>> controls = m_dialog.GetChildren();
  auto it = std::find_if(controls.begin(), controls.end(),
                         [&](const auto& control) { return control->GetControlId() == firstControlId; });
  if (it == controls.end()) {
    throw std::logic_error("the dialog has no radio button " + std::to_string(firstControlId));
  }
  if (m_save) {
    // Stays -1 when no button of the group is checked.
    index = -1;
  }
  // The index counts from the first button in child order and has nothing to do with control ids:
  // if the second of three is checked, it is 1. The group ends at the first control that is no
  // radio button or that starts a new group.
  for (int position = 0; it != controls.end(); ++it, ++position) {
    auto* button = dynamic_cast<Button*>(it->get());
    if (!button || !button->IsRadioButton() || (position > 0 && ((*it)->GetStyle() & Style::kGroup))) {
      break;
    }
    if (m_save) {
      if (button->GetCheck() == 1 && index == -1) {
        index = position;
      }
    } else {
      // An index that matches no position, such as -1, unchecks the whole group.
      button->SetCheck(position == index ? 1 : 0);
    }
  }
}

void DataExchange::ComboIndex(int controlId, int& index) {
  auto& combo = As<ComboBox>(Control(controlId), controlId, "combo box");
  if (m_save) {
    // With nothing selected this is ComboBox::kNone, and writing that value back clears the
    // selection again.
    index = combo.GetCurSel();
  } else {
    combo.SetCurSel(index);
  }
}

}  // namespace UiKit
