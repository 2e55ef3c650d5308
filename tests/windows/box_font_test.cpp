// The font Wine gives message boxes draws every character of the program's
// notices, in whatever language Wine runs: the launch-failure texts and the
// consent questions of all five languages. Each character is drawn alone with
// the box's font (the system's message font) and compared with the picture of a
// character no font has: the same picture is an empty square.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream.h"

namespace tonewick {
namespace {

constexpr int cell = 48;

// A white 32-bit DIB with the message font selected, drawn in black.
class canvas {
 public:
  canvas() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    ok_ = SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) != 0;
    face_ = metrics.lfMessageFont.lfFaceName;
    // Larger than in a box, so that a glyph and the empty square differ in
    // more than a few pixels.
    metrics.lfMessageFont.lfHeight = -32;
    font_ = CreateFontIndirectW(&metrics.lfMessageFont);
    dc_ = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = cell;
    info.bmiHeader.biHeight = -cell;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    ok_ = ok_ && font_ && dc_ && bitmap_ && bits_;
    if (!ok_) return;
    oldBitmap_ = SelectObject(dc_, bitmap_);
    oldFont_ = SelectObject(dc_, font_);
    SetTextColor(dc_, RGB(0, 0, 0));
    SetBkColor(dc_, RGB(255, 255, 255));
    SetBkMode(dc_, OPAQUE);
  }
  ~canvas() {
    if (oldFont_) SelectObject(dc_, oldFont_);
    if (oldBitmap_) SelectObject(dc_, oldBitmap_);
    if (bitmap_) DeleteObject(bitmap_);
    if (dc_) DeleteDC(dc_);
    if (font_) DeleteObject(font_);
  }
  canvas(const canvas&) = delete;
  canvas& operator=(const canvas&) = delete;

  bool ok() const { return ok_; }
  const std::wstring& face() const { return face_; }

  // The pixels of one character.
  std::vector<DWORD> draw(wchar_t c) {
    RECT all{0, 0, cell, cell};
    FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    TextOutW(dc_, 4, 4, &c, 1);
    GdiFlush();
    const DWORD* p = static_cast<const DWORD*>(bits_);
    return {p, p + cell * cell};
  }

 private:
  bool ok_ = false;
  std::wstring face_;
  HFONT font_ = nullptr;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  void* bits_ = nullptr;
  HGDIOBJ oldBitmap_ = nullptr;
  HGDIOBJ oldFont_ = nullptr;
};

std::wstring utf16(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(),
                                    static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                      out.data(), n);
  return out;
}

std::string utf8(const std::wstring& s) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

struct notice {
  const char* what;
  std::string text;
};

std::vector<notice> notices() {
  std::vector<notice> all;
  for (const char* language : {"ko", "en", "ja", "zh-CN", "zh-TW"}) {
    const std::vector<std::string> list{language};
    all.push_back({language, std::string(launchFailure(list))});
  }
  for (const char* locale : {"ko", "en", "ja", "zh-CN", "zh-TW"}) {
    all.push_back({locale, promptText(locale, 2)});
  }
  return all;
}

TEST(BoxFont, DrawsEveryCharacterOfEveryNotice) {
  canvas c;
  ASSERT_TRUE(c.ok()) << "could not set up the message font on a bitmap";
  // U+0378 is unassigned: every font draws its empty square for it.
  const std::vector<DWORD> missing = c.draw(L'\u0378');
  const std::vector<DWORD> blank = c.draw(L' ');
  ASSERT_NE(missing, blank) << "the empty square draws as nothing; the test cannot tell";

  const std::vector<notice> all = notices();
  ASSERT_EQ(all.size(), 10u);
  for (const notice& n : all) {
    const std::wstring text = utf16(n.text);
    ASSERT_FALSE(text.empty()) << n.what;
    std::wstring squares;
    for (wchar_t ch : text) {
      // Line breaks and blanks are not drawn as glyphs.
      if (ch <= L' ') continue;
      const std::vector<DWORD> drawn = c.draw(ch);
      if (drawn == missing || drawn == blank) squares += ch;
    }
    EXPECT_TRUE(squares.empty()) << "message font \"" << utf8(c.face()) << "\" has no glyph for \""
                                 << utf8(squares) << "\" of the " << n.what << " text \"" << n.text
                                 << "\"";
  }
}

}  // namespace
}  // namespace tonewick
