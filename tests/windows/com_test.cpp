// The COM layer under Wine, called through method tables the way the browser
// control calls handler objects and the way the program calls the control.
#include "com.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "webview2.h"

namespace tonewick {
namespace {

// The slot at place of an object's table, as a caller without our declarations sees it.
template <class Fn>
Fn slotOf(void* object, int place) {
  using slot = void (*)();
  return reinterpret_cast<Fn>((*static_cast<const slot* const*>(object))[place]);
}

using queryFn = HRESULT(STDMETHODCALLTYPE*)(void*, REFIID, void**);
using countFn = ULONG(STDMETHODCALLTYPE*)(void*);
// A completion handler's Invoke exactly as the SDK declares it: the result code
// is 32 bits, so whatever the upper half of its register holds is not ours.
using completionFn = HRESULT(STDMETHODCALLTYPE*)(void*, HRESULT, void*);
using eventFn = HRESULT(STDMETHODCALLTYPE*)(void*, void*, void*);

GUID guidOf(std::string_view text) {
  GUID g;
  const iidBytes bytes = iid(text);
  std::memcpy(&g, bytes.data(), sizeof g);
  return g;
}

struct seen {
  int calls = 0;
  std::uintptr_t first = 0;
  void* second = nullptr;
} last;

void record(void*, std::uintptr_t first, void* second) {
  ++last.calls;
  last.first = first;
  last.second = second;
}

// What a handler serves; only its address matters to record.
int served = 0;

TEST(Handler, QueryInterfaceAnswersOwnIdAndIUnknownOnly) {
  callback* object = handler(wv::environmentCompletedIID, record, &served);
  auto query = slotOf<queryFn>(object, 0);

  // The id as Windows' own GUID type holds it, so memory order is checked too.
  const GUID own = {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(query(object, own, &out), S_OK);
  EXPECT_EQ(out, object);

  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(query(object, IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, object);

  for (const GUID& other :
       {guidOf(wv::controllerCompletedIID), guidOf(wv::webviewIID), IID_IDispatch}) {
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(query(object, other, &out), static_cast<HRESULT>(0x80004002));
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(query(object, own, nullptr), E_POINTER);
}

TEST(Handler, CountsAreFixedAndReleaseFreesNothing) {
  callback* object = handler(wv::navigationStartingIID, record, &served);
  auto addRef = slotOf<countFn>(object, 1);
  auto release = slotOf<countFn>(object, 2);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(addRef(object), 2u);
    ASSERT_EQ(release(object), 1u);
  }
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(release(object), 1u);
  // Still a working object after far more releases than references.
  last = {};
  int args = 0;
  EXPECT_EQ(slotOf<eventFn>(object, 3)(object, nullptr, &args), S_OK);
  EXPECT_EQ(last.calls, 1);
  EXPECT_EQ(last.second, &args);
}

TEST(Handler, InvokeRunsTheBodyAndGivesSuccess) {
  callback* object = handler(wv::controllerCompletedIID, record, &served);
  auto invoke = slotOf<completionFn>(object, 3);
  int created = 0;

  last = {};
  EXPECT_EQ(invoke(object, S_OK, &created), S_OK);
  EXPECT_EQ(last.calls, 1);
  EXPECT_FALSE(failed(last.first));
  EXPECT_EQ(last.second, &created);

  // A failure code reaches the body as a failure, and the object still says S_OK.
  last = {};
  EXPECT_EQ(invoke(object, E_FAIL, nullptr), S_OK);
  EXPECT_EQ(last.calls, 1);
  EXPECT_TRUE(failed(last.first));
  EXPECT_EQ(last.second, nullptr);

  // A positive success code is not a failure.
  EXPECT_EQ(invoke(object, S_FALSE, nullptr), S_OK);
  EXPECT_FALSE(failed(last.first));
}

TEST(Handler, EachObjectHasItsOwnIdBodyAndContext) {
  int a = 0, b = 0;
  const body count = [](void* context, std::uintptr_t, void*) { ++*static_cast<int*>(context); };
  callback* first = handler(wv::webMessageReceivedIID, count, &a);
  callback* second = handler(wv::scriptAddedIID, count, &b);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->table, second->table);
  slotOf<eventFn>(second, 3)(second, nullptr, nullptr);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  void* out = nullptr;
  EXPECT_EQ(slotOf<queryFn>(first, 0)(first, guidOf(wv::scriptAddedIID), &out), E_NOINTERFACE);
  EXPECT_EQ(slotOf<queryFn>(second, 0)(second, guidOf(wv::scriptAddedIID), &out), S_OK);
}

TEST(Handler, OnceItsObjectIsForgottenInvokeReturnsWithoutTheBody) {
  int a = 0, b = 0;
  const body count = [](void* context, std::uintptr_t, void*) { ++*static_cast<int*>(context); };
  callback* completion = handler(wv::controllerCompletedIID, count, &a);
  callback* event = handler(wv::navigationStartingIID, count, &a);
  callback* other = handler(wv::webMessageReceivedIID, count, &b);
  forgetHandlers(&a);
  int created = 0;
  // A late completion and a late event: answered with success, the body not run.
  EXPECT_EQ(slotOf<completionFn>(completion, 3)(completion, S_OK, &created), S_OK);
  EXPECT_EQ(slotOf<eventFn>(event, 3)(event, nullptr, &created), S_OK);
  EXPECT_EQ(a, 0);
  // The objects stay COM objects, and those serving another object still run.
  void* out = nullptr;
  EXPECT_EQ(slotOf<queryFn>(event, 0)(event, guidOf(wv::navigationStartingIID), &out), S_OK);
  EXPECT_EQ(slotOf<countFn>(event, 1)(event), 2u);
  EXPECT_EQ(slotOf<eventFn>(other, 3)(other, nullptr, nullptr), S_OK);
  EXPECT_EQ(b, 1);
  forgetHandlers(nullptr);  // forgets nothing
  EXPECT_EQ(slotOf<eventFn>(other, 3)(other, nullptr, nullptr), S_OK);
  EXPECT_EQ(b, 2);
}

TEST(Failed, ReadsTheLowHalfAsSigned) {
  EXPECT_TRUE(failed(0x80004002u));
  EXPECT_TRUE(failed(static_cast<std::uintptr_t>(E_FAIL)));
  EXPECT_FALSE(failed(0));
  EXPECT_FALSE(failed(1));
  // Whatever the upper half of a machine word holds does not count.
  EXPECT_FALSE(failed(0xFFFFFFFF00000000ull));
  EXPECT_TRUE(failed(0x0000000180000000ull));
}

// --- A component object whose string getter allocates as the control does ---

struct fakeString;
using getterFn = HRESULT(STDMETHODCALLTYPE*)(fakeString*, LPWSTR*);

struct fakeString {
  const void* const* table;
  std::wstring value;
  HRESULT result = S_OK;
  bool giveNull = false;
  int calls = 0;
  void* lastBlock = nullptr;
};

HRESULT STDMETHODCALLTYPE fakeQuery(fakeString*, REFIID, void**) {
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE fakeCount(fakeString*) {
  return 1;
}
HRESULT STDMETHODCALLTYPE fakeGet(fakeString* self, LPWSTR* out) {
  ++self->calls;
  if (self->giveNull) {
    *out = nullptr;
    return self->result;
  }
  const std::size_t bytes = (self->value.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  std::memcpy(*out, self->value.c_str(), bytes);
  self->lastBlock = *out;
  return self->result;
}

// The fake's table: the getter sits at place 7, an arbitrary place of our own.
struct fakeTable {
  decltype(&fakeQuery) query;
  decltype(&fakeCount) addRef;
  decltype(&fakeCount) release;
  void* unused[4];
  decltype(&fakeGet) get;
} const fakeMethods = {fakeQuery, fakeCount, fakeCount, {}, fakeGet};

struct fakeTag;
inline constexpr method<fakeTag, 7, HRESULT(LPWSTR*)> getText{};

// Frees through CoTaskMemFree, as the program does, and remembers what it freed.
struct freed {
  int count = 0;
  void* block = nullptr;
} frees;
void WINAPI countingFree(void* block) {
  ++frees.count;
  frees.block = block;
  CoTaskMemFree(block);
}

struct StringProperty : ::testing::Test {
  fakeString object{reinterpret_cast<const void* const*>(&fakeMethods), {}};
  com<fakeTag> ref{reinterpret_cast<fakeTag*>(&object)};
  void SetUp() override { frees = {}; }
};

TEST_F(StringProperty, TakesUpTo2048UnitsAndFreesTheBlock) {
  object.value.assign(2048, L'x');
  object.value[0] = L'\x00e9';  // é: two UTF-8 bytes
  const std::string text = stringProperty(ref, getText, countingFree);
  EXPECT_EQ(object.calls, 1);
  EXPECT_EQ(text, "\xc3\xa9" + std::string(2047, 'x'));
  EXPECT_EQ(frees.count, 1);
  EXPECT_EQ(frees.block, object.lastBlock);
}

TEST_F(StringProperty, LongerThan2048GivesEmptyAndStillFrees) {
  object.value.assign(2049, L'x');
  EXPECT_EQ(stringProperty(ref, getText, countingFree), "");
  EXPECT_EQ(frees.count, 1);
  EXPECT_EQ(frees.block, object.lastBlock);
}

// A failed call's out-value is not the caller's by COM's rules: it is not touched.
TEST_F(StringProperty, FailedGetterGivesEmptyAndFreesNothing) {
  object.value = L"https://app.tonehall.com/";
  object.result = E_FAIL;
  EXPECT_EQ(stringProperty(ref, getText, countingFree), "");
  EXPECT_EQ(frees.count, 0);
  CoTaskMemFree(object.lastBlock);
}

TEST_F(StringProperty, NullBlockFreesNothing) {
  object.giveNull = true;
  EXPECT_EQ(stringProperty(ref, getText, countingFree), "");
  object.result = E_FAIL;
  EXPECT_EQ(stringProperty(ref, getText, countingFree), "");
  EXPECT_EQ(frees.count, 0);
}

TEST_F(StringProperty, ReadsNonAsciiAndEmptyText) {
  object.value = L"\xd55c\xad6d\xc5b4 https://app.tonehall.com/#x";
  EXPECT_EQ(stringProperty(ref, getText, countingFree),
            "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4 https://app.tonehall.com/#x");
  object.value.clear();
  EXPECT_EQ(stringProperty(ref, getText, countingFree), "");
  EXPECT_EQ(frees.count, 2);
}

TEST(StringPropertyDeathTest, PlaceOutsideTheTableStops) {
  fakeString object{reinterpret_cast<const void* const*>(&fakeMethods), L"x"};
  EXPECT_DEATH(stringPropertyAt(&object, tableSize), "bad method place");
  EXPECT_DEATH(stringPropertyAt(&object, -1), "bad method place");
}

// --- Owned references ---------------------------------------------------------

struct counted {
  const void* const* table;
  int refs = 1;
};
HRESULT STDMETHODCALLTYPE countedQuery(counted*, REFIID, void**) {
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE countedAddRef(counted* self) {
  return static_cast<ULONG>(++self->refs);
}
ULONG STDMETHODCALLTYPE countedRelease(counted* self) {
  return static_cast<ULONG>(--self->refs);
}
HRESULT STDMETHODCALLTYPE countedTwice(counted* self, int x, RECT r, int* out) {
  *out = x * 2 + self->refs + r.right;
  return S_OK;
}
struct countedTable {
  decltype(&countedQuery) query;
  decltype(&countedAddRef) addRef;
  decltype(&countedRelease) release;
  decltype(&countedTwice) twice;
} const countedMethods = {countedQuery, countedAddRef, countedRelease, countedTwice};
struct countedTag;
inline constexpr method<countedTag, 3, HRESULT(int, RECT, int*)> twice{};

counted makeCounted() {
  return counted{reinterpret_cast<const void* const*>(&countedMethods)};
}

TEST(Com, ReleasesOnceOnEveryWayOut) {
  counted object = makeCounted();
  {
    com<countedTag> a(reinterpret_cast<countedTag*>(&object));
    com<countedTag> b = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(object.refs, 1);
    com<countedTag> c;
    c = std::move(b);
    EXPECT_EQ(object.refs, 1);
  }
  EXPECT_EQ(object.refs, 0);

  object.refs = 1;
  com<countedTag> d(reinterpret_cast<countedTag*>(&object));
  d.release();
  EXPECT_EQ(object.refs, 0);
  d.release();  // holds none now: nothing more
  EXPECT_EQ(object.refs, 0);
}

TEST(Com, ShareAddsItsOwnReferenceAndPutDropsTheOld) {
  counted first = makeCounted();
  counted second = makeCounted();
  {
    com<countedTag> shared = com<countedTag>::share(reinterpret_cast<countedTag*>(&first));
    EXPECT_EQ(first.refs, 2);
    *shared.put() = reinterpret_cast<countedTag*>(&second);  // as an out-parameter fills it
    EXPECT_EQ(first.refs, 1);
    EXPECT_EQ(second.refs, 1);
  }
  EXPECT_EQ(second.refs, 0);
}

TEST(Com, CallsByPlaceWithTypedArguments) {
  counted object = makeCounted();
  com<countedTag> ref(reinterpret_cast<countedTag*>(&object));
  int out = 0;
  // RECT goes by value as the declaration says; the compiler passes the copy's address.
  EXPECT_EQ(ref.call(twice, 20, RECT{0, 0, 100, 0}, &out), S_OK);
  EXPECT_EQ(out, 141);
  EXPECT_EQ((ref.callAt<HRESULT, int, RECT, int*>(3, 1, RECT{0, 0, 0, 0}, &out)), S_OK);
  EXPECT_EQ(out, 3);
  EXPECT_DEATH((ref.callAt<HRESULT, int, RECT, int*>(tableSize, 1, RECT{}, &out)),
               "bad method place");
}

// --- wide -------------------------------------------------------------------

TEST(Wide, EmptyTextIsALoneNul) {
  const wide text("");
  ASSERT_NE(text.get(), nullptr);
  EXPECT_EQ(text.get()[0], L'\0');
}

TEST(Wide, TextWithANulIsRefused) {
  EXPECT_EQ(wide(std::string_view("ab\0cd", 5)).get(), nullptr);
  EXPECT_EQ(wide(std::string_view("\0", 1)).get(), nullptr);
}

TEST(Wide, ConvertsUtf8) {
  const wide text("Tonewick를 \xe8\xb5\xb7\xe5\x8b\x95 \xf0\x9f\x8e\xb8");
  ASSERT_NE(text.get(), nullptr);
  EXPECT_EQ(std::wstring(text.get()), L"Tonewick\xb97c \x8d77\x52d5 \xd83c\xdfb8");
}

}  // namespace
}  // namespace tonewick
