#pragma once
// The service's entry id as the file records hold it. Every id is held by up to four records at once (the
// scanned and the stored record of each side), and a first synchronization holds 100,000s of them: the
// text of an id is kept once, however many records hold it, and a record holds a pointer to it.
//
// Values compare and convert like the text; copying one is a count, never a copy of the text. Safe to use
// from several threads at once, as texts are.

#include <boost/flyweight.hpp>
#include <boost/flyweight/holder_tag.hpp>
#include <string>

namespace HVXSync {

// The kept texts live as long as the program: a record still held by a thread that ends with the program
// must find them after the static objects are gone.
struct ProgramLongHolder : boost::flyweights::holder_marker {
  template <typename Kept>
  struct apply {
    struct type {
      static Kept& get() {
        static Kept* const kept = new Kept;
        return *kept;
      }
    };
  };
};

class SharedId {
 public:
  SharedId() = default;
  SharedId(const std::wstring& text) : m_text(text) {}  // NOLINT: an id is its text
  SharedId& operator=(const std::wstring& text) {
    m_text = text;
    return *this;
  }

  const std::wstring& Text() const { return m_text.get(); }
  operator const std::wstring&() const { return m_text.get(); }  // NOLINT: an id is its text
  bool empty() const { return Text().empty(); }
  // Lets go of the text (freed when no other record holds it).
  void clear() { m_text = Empty(); }

  // Equal texts are one kept text: comparing ids compares two pointers.
  friend bool operator==(const SharedId& a, const SharedId& b) { return a.m_text == b.m_text; }
  friend bool operator==(const SharedId& a, const std::wstring& b) { return a.Text() == b; }

 private:
  using Text_ = boost::flyweight<std::wstring, ProgramLongHolder>;
  static const Text_& Empty() {
    static const Text_* const empty = new Text_;
    return *empty;
  }

  Text_ m_text = Empty();
};

}  // namespace HVXSync
