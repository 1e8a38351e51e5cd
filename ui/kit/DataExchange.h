#pragma once
// Data exchange between a dialog's data and its controls, both ways, with the checks of a value a person
// typed.
//
// A dialog's DoDataExchange names its pairs in order, each a call of this object; UpdateData runs it either
// way. Taking data out (IsSaving) checks each text as it goes: at the first one that holds no valid value
// the person reads why in a message box ("Enter an integer."), the control gets the focus, and the
// exchange stops (ExDataExchangeFailed, which UpdateData turns into false); the data before it were taken,
// those after it keep their values.

#include <stdexcept>
#include <string>

namespace UiKit {

class Window;

class ExDataExchangeFailed final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DataExchange {
 public:
  // The texts of the failure boxes.
  static constexpr const wchar_t* kEnterInteger = L"Enter an integer.";
  static constexpr const wchar_t* kEnterPositiveInteger = L"Enter a positive integer.";
  // "%1" and "%2" are the range's ends.
  static constexpr const wchar_t* kEnterIntegerBetween = L"Enter an integer between %1 and %2.";

  // `dialog`: the dialog (Dialog.h) whose controls take part.
  DataExchange(Window& dialog, bool save) : m_dialog(dialog), m_save(save) {}

  bool IsSaving() const { return m_save; }

  // The control's text.
  void Text(int controlId, std::wstring& value);
  // A signed decimal number: "Enter an integer." for anything else (an empty text, a number beyond int).
  void Integer(int controlId, int& value);
  // An unsigned decimal number: "Enter a positive integer." for anything else (a sign, a number beyond
  // unsigned).
  void Unsigned(int controlId, unsigned& value);
  // A number as above that must also lie in [low, high] when taken out: "Enter an integer between low and
  // high." otherwise.
  void IntegerInRange(int controlId, int& value, int low, int high);
  void UnsignedInRange(int controlId, unsigned& value, unsigned low, unsigned high);
  // A check box: 0 unchecked, 1 checked, 2 indeterminate.
  void Check(int controlId, int& value);
  // The radio group that starts with `firstControlId` and runs through the radio buttons after it up to the
  // next group: the index of the checked one, -1 when none is.
  void Radio(int firstControlId, int& index);
  // A combo box's selected index, -1 for none.
  void ComboIndex(int controlId, int& index);

 private:
  Window& Control(int controlId) const;
  // Tells the person `text`, gives the control the focus and stops the exchange.
  [[noreturn]] void Fail(int controlId, const std::wstring& text);
  // The number a text holds (blanks around it allowed), or false.
  bool ParseInteger(int controlId, long long& number, bool allowSign) const;

  Window& m_dialog;
  const bool m_save;
};

}  // namespace UiKit
