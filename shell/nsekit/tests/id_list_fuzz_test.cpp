// A fuzz target over the id-list reader, run for a bounded number of mutations inside the ordinary tests
// (under AddressSanitizer in the test build): bytes that any program may hand the shell as an id list,
// and node bytes in a well-formed frame, read as far as the kit and a namespace read them. Nothing may
// crash, and nothing read may make the reader allocate more than a small multiple of the bytes it was
// given (a length or count taken on trust would).

#include <cstdlib>
#include <new>
#include <random>

#include <gtest/gtest.h>

#include "shell/nsekit/ItemFraming.h"
#include "shell/nsekit/tests/KitFixture.h"

namespace {

// The largest single allocation of this thread while it watches.
thread_local bool t_watching = false;
thread_local std::size_t t_largest = 0;

}  // namespace

// Every allocation of the test program passes here; only the fuzzing thread's are measured. None is inlined:
// GCC 12 at -O3 would see free() at a caller on memory from an operator new that is called there, and take
// the pair for mismatched (it is malloc's memory).
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (t_watching && size > t_largest) {
    t_largest = size;
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return ::operator new(size); }
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return ::operator new(size, std::nothrow);
}
[[gnu::noinline]] void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete[](void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace NSEKitTest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Com::ItemIdList;

constexpr int kMutationsPerTarget = 20000;

class Mutator {
 public:
  explicit Mutator(std::uint32_t seed) : m_random(seed) {}

  Bytes Mutate(Bytes bytes, const std::vector<Bytes>& corpus) {
    const int rounds = 1 + Below(4);
    for (int i = 0; i < rounds; ++i) {
      MutateOnce(bytes, corpus);
    }
    return bytes;
  }

 private:
  int Below(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(m_random); }
  std::size_t At(const Bytes& bytes) {
    return bytes.empty() ? 0 : static_cast<std::size_t>(Below(static_cast<int>(bytes.size())));
  }

  void MutateOnce(Bytes& bytes, const std::vector<Bytes>& corpus) {
    static const std::uint64_t kInteresting[] = {0,          1,          0x7F,       0x80,       0xFE,
                                                 0xFF,       0xFFFE,     0xFFFF,     0x7FFFFFFF, 0xFFFFFFFE,
                                                 0xFFFFFFFF, 1ULL << 40, 1ULL << 62, ~0ULL};
    switch (Below(8)) {
      case 0:  // flip a bit
        if (!bytes.empty()) bytes[At(bytes)] ^= static_cast<std::uint8_t>(1 << Below(8));
        break;
      case 1:  // an interesting number of 1, 2, 4 or 8 bytes, little-endian
        if (!bytes.empty()) {
          const std::uint64_t value = kInteresting[Below(static_cast<int>(std::size(kInteresting)))];
          const std::size_t width = std::size_t{1} << Below(4);
          for (std::size_t i = 0, at = At(bytes); i < width && at + i < bytes.size(); ++i) {
            bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
          }
        }
        break;
      case 2:  // cut the end off
        bytes.resize(At(bytes));
        break;
      case 3: {  // take some bytes out
        const std::size_t at = At(bytes);
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + 1 + At(bytes) % 8)));
        break;
      }
      case 4: {  // put random bytes in
        const std::size_t at = At(bytes);
        Bytes random(static_cast<std::size_t>(1 + Below(8)));
        for (std::uint8_t& byte : random) byte = static_cast<std::uint8_t>(Below(256));
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), random.begin(), random.end());
        break;
      }
      case 5: {  // repeat a run of bytes
        const std::size_t at = At(bytes);
        const Bytes run(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + 16)));
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(At(bytes)), run.begin(), run.end());
        break;
      }
      case 6: {  // splice the tail of another input in
        const Bytes& other = corpus[static_cast<std::size_t>(Below(static_cast<int>(corpus.size())))];
        bytes.resize(At(bytes));
        bytes.insert(bytes.end(), other.begin() + static_cast<std::ptrdiff_t>(At(other)), other.end());
        break;
      }
      default:  // a random byte
        if (!bytes.empty()) bytes[At(bytes)] = static_cast<std::uint8_t>(Below(256));
        break;
    }
  }

  std::mt19937 m_random;
};

class IdListFuzzTest : public KitFixture {
 public:
  IdListFuzzTest() {
    m_store.Add(L"docs/deep", std::wstring(300, L'w') + L".txt", false, 1LL << 40, {L"tag", std::wstring(270, L't')});
    m_store.Add(L"", L"\U0001F600 smile", true);
    m_store.Add(L"\U0001F600 smile", L"inside", false, 1);
  }

  // The fuzz target: `bytes` as an id list below the root, read as the shell's calls read it.
  void ReadIdList(const Bytes& bytes) {
    const std::optional<ItemIdList> list = ItemIdList::FromBytes(bytes);
    if (!list) {
      return;
    }
    std::wstring name;
    Root().GetDisplayNameOf(*list, Com::SHGDN_FORPARSING, &name);
    Com::ComRef<Com::IShellFolder> folder;
    Root().BindToObject(*list, Com::IID_IShellFolder, reinterpret_cast<void**>(folder.Put()));
    if (!list->IsEmpty()) {
      Com::DWORD attributes = Com::SFGAO_FOLDER | Com::SFGAO_VALIDATE;
      Root().GetAttributesOf({list->Head(1)}, &attributes);
      Root().CompareIDs(0, *list, m_someId);
      std::wstring text;
      const ItemIdList first = list->Head(1);
      Root().GetDetailsOf(&first, 1, &text);
    }
  }
  // The same, with `nodeBytes` as the bytes of one item in a well-formed frame.
  void ReadNodeBytes(const Bytes& nodeBytes) {
    if (nodeBytes.size() <= ItemIdList::kMaximumItemData - 8) {
      ReadIdList(NSEKit::FrameItem(nodeBytes).Bytes());
    }
  }

 protected:
  // Runs `target` on `inputs` mutated `kMutationsPerTarget` times; fails when an input made the reader
  // allocate more than its bytes could justify.
  void Fuzz(const std::vector<Bytes>& inputs, std::uint32_t seed, void (IdListFuzzTest::*target)(const Bytes&)) {
    Mutator mutator(seed);
    for (int i = 0; i < kMutationsPerTarget; ++i) {
      const Bytes input = mutator.Mutate(inputs[static_cast<std::size_t>(i) % inputs.size()], inputs);
      t_largest = 0;
      t_watching = true;
      (this->*target)(input);
      t_watching = false;
      ASSERT_LE(t_largest, 64 * input.size() + 64 * 1024)
          << "input " << i << " of seed " << seed << " (" << input.size() << " bytes)";
    }
  }

  // Absolute-less id lists of the namespace's items, and their node bytes.
  void Collect(Com::IShellFolder& folder, const ItemIdList& at, std::vector<Bytes>* lists, std::vector<Bytes>* nodes) {
    for (const ItemIdList& id : Ids(folder)) {
      lists->push_back((at + id).Bytes());
      const auto nodeBytes = NSEKit::UnframeItem(id.ItemData(0));
      nodes->push_back(Bytes(nodeBytes->begin(), nodeBytes->end()));
      Com::ComRef<Com::IShellFolder> child;
      if (Com::Succeeded(folder.BindToObject(id, Com::IID_IShellFolder, reinterpret_cast<void**>(child.Put()))) &&
          Name(folder, id) != L"throwing") {
        Collect(*child.Get(), at + id, lists, nodes);
      }
    }
  }

  ItemIdList m_someId = Id(Root(), L"a.txt");
};

TEST_F(IdListFuzzTest, MutatedIdListsAndNodeBytesNeverCrashTheReaderNorMakeItAllocateFromAnUncheckedCount) {
  std::vector<Bytes> lists;
  std::vector<Bytes> nodes;
  Collect(Root(), ItemIdList(), &lists, &nodes);
  ASSERT_GE(lists.size(), 10u);

  // The unchanged inputs are read whole: the target reaches the nodes.
  for (const Bytes& list : lists) {
    std::wstring name;
    EXPECT_EQ(Root().GetDisplayNameOf(*ItemIdList::FromBytes(list), Com::SHGDN_FORPARSING, &name), Com::S_OK);
  }

  Fuzz(lists, 110, &IdListFuzzTest::ReadIdList);
  Fuzz(nodes, 111, &IdListFuzzTest::ReadNodeBytes);
}

}  // namespace
}  // namespace NSEKitTest
