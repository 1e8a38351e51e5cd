#pragma once
// The clipboard of the process's shell and its registry of format names.
//
// One clipboard per process (ShellSite::Clipboard), shared by the host and every library it loads, so a
// format registered by name has the same number everywhere in the process. The host is the only shell
// there is: its clipboard is not the desktop's.
//
// - Registered formats are numbered from 0xC000 in the order of first registration; names compare
//   ignoring ASCII case and keep the spelling first registered. Standard formats (CF_UNICODETEXT,
//   CF_HDROP...) have no name.
// - Reading or writing data needs the clipboard open on the calling thread (OpenClipboard); another thread
//   cannot open it until it is closed. Listing formats does not need it open.
// - Plain data (SetClipboardData) belongs to the clipboard until it is emptied; GetClipboardData's block
//   stays the clipboard's.
// - A data object put there with OleSetClipboard offers its formats, plus the registered "DataObject"
//   marker format by which a shell tells that an OLE object is on the clipboard; GetClipboardData of one of
//   its formats renders it as global memory. Emptying releases the object.
//
// Threads: any thread; the clipboard has its own lock.

#include <string>
#include <vector>

#include "shell/com/DataTransfer.h"

namespace Com {

inline constexpr wchar_t kDataObjectMarkerFormat[] = L"DataObject";

class Clipboard {
 public:
  virtual CLIPFORMAT RegisterFormat(const std::wstring& name) = 0;
  virtual bool FormatName(CLIPFORMAT format, std::wstring* name) = 0;
  virtual bool Open() = 0;
  virtual bool Close() = 0;
  virtual bool Empty() = 0;
  virtual bool SetData(CLIPFORMAT format, HGLOBAL block) = 0;
  virtual HGLOBAL GetData(CLIPFORMAT format) = 0;
  virtual std::vector<CLIPFORMAT> Formats() = 0;
  virtual HRESULT SetDataObject(IDataObject* object) = 0;
  virtual HRESULT GetDataObject(IDataObject** object) = 0;
  virtual bool IsCurrentDataObject(IDataObject* object) = 0;

 protected:
  ~Clipboard() = default;
};

// The clipboard itself; a process has the one of its site (ShellSite.h).
class ProcessClipboard final : public Clipboard {
 public:
  ProcessClipboard();
  ~ProcessClipboard();
  ProcessClipboard(const ProcessClipboard&) = delete;
  ProcessClipboard& operator=(const ProcessClipboard&) = delete;

  CLIPFORMAT RegisterFormat(const std::wstring& name) override;
  bool FormatName(CLIPFORMAT format, std::wstring* name) override;
  bool Open() override;
  bool Close() override;
  bool Empty() override;
  bool SetData(CLIPFORMAT format, HGLOBAL block) override;
  HGLOBAL GetData(CLIPFORMAT format) override;
  std::vector<CLIPFORMAT> Formats() override;
  HRESULT SetDataObject(IDataObject* object) override;
  HRESULT GetDataObject(IDataObject** object) override;
  bool IsCurrentDataObject(IDataObject* object) override;

 private:
  struct State;
  State* m_state;
};

// The shell's calls, on the process's clipboard. `owner` (a window) is not used: the clipboard is owned by
// the thread that opened it.
// A registered format's number; the same name gives the same number. 0 for an empty name or a full table.
CLIPFORMAT RegisterClipboardFormatW(const wchar_t* name);
// Copies a registered format's name (at most size - 1 characters and a zero) and returns the number of
// characters copied; 0 for a standard or unknown format.
int GetClipboardFormatNameW(CLIPFORMAT format, wchar_t* buffer, int size);
bool OpenClipboard(const void* owner);
bool CloseClipboard();
bool EmptyClipboard();
// Puts `block` on the clipboard (which takes it); false when the clipboard is not open on this thread.
bool SetClipboardData(CLIPFORMAT format, HGLOBAL block);
HGLOBAL GetClipboardData(CLIPFORMAT format);
int CountClipboardFormats();
// The format after `format` (0: the first); 0 at the end.
CLIPFORMAT EnumClipboardFormats(CLIPFORMAT format);
bool IsClipboardFormatAvailable(CLIPFORMAT format);
// Empties the clipboard and puts `object` there (null: only empties); CLIPBRD_E_CANT_OPEN while another
// thread has it open.
HRESULT OleSetClipboard(IDataObject* object);
// The object on the clipboard, or a new one holding copies of its plain data.
HRESULT OleGetClipboard(IDataObject** object);
// S_OK when `object` is the one on the clipboard, else S_FALSE.
HRESULT OleIsCurrentClipboard(IDataObject* object);

}  // namespace Com
