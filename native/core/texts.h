// Texts the user reads and the page script is made from: the launch-failure
// notice, the consent question, preferred-language lists, and the page-script
// template. Plain functions: any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tonewick {

// The most UTF-16 units of a preferred-language list the program reads.
inline constexpr std::uint32_t languageBufferUnits = 2048;

// The texts that name the platform, in the five languages: the launch-failure
// notice and the consent question ("%d" for the channel), each in English, Korean,
// Japanese, Simplified and Traditional Chinese. One table per platform; a program
// passes its own.
struct platformTexts {
  std::string_view failureEnglish, failureKorean, failureJapanese, failureSimplified,
      failureTraditional;
  std::string_view promptEnglish, promptKorean, promptJapanese, promptSimplified, promptTraditional;
  // The platform's name for the page script, which words its own texts by it.
  std::string_view pagePlatform;
};
extern const platformTexts windowsTexts;
extern const platformTexts linuxTexts;

// The five languages of the program's own texts.
enum class language { english, korean, japanese, simplified, traditional };

// The first language of the list that the program has texts in; English when none.
language textLanguage(std::span<const std::string> languages);

// The launch-failure text for a preferred-language list.
std::string_view launchFailure(std::span<const std::string> languages,
                               const platformTexts& texts = windowsTexts);

// The consent question for the page's locale, matched exactly (English for any
// other), with the channel in decimal in place of "%d".
std::string promptText(std::string_view locale, std::int64_t channel,
                       const platformTexts& texts = windowsTexts);
// The consent question for a chosen device that is not the default, in the same
// locales: "Connect channel %d on "%s"?" and the second line, the device's name
// (as the picker shows it) in place of "%s". The same on every platform, as it
// names no platform. An empty name gives the default device's question.
std::string promptText(std::string_view locale, std::int64_t channel, const platformTexts& texts,
                       std::string_view deviceName);

// The list as a compact JSON array that can stand inside script source.
std::string languagesJSON(std::span<const std::string> languages);

// Splits the UTF-16 multi-string that Windows fills, reading only size units (at
// most languageBufferUnits).
std::vector<std::string> splitLanguages(std::span<const char16_t> buffer, std::uint32_t size);

// UTF-16 to UTF-8, an unpaired surrogate becoming U+FFFD.
std::string utf8(std::u16string_view text);

// Puts the page origin (app without one trailing "/") in place of the first
// defaultAppURL origin, then the language list in place of the first languages
// marker, then texts' platform name as a script string in place of the first
// platform marker and its default.
std::string fillTemplate(std::string_view script, std::string_view app,
                         std::string_view languagesJSON, const platformTexts& texts = windowsTexts);

// The page script's platform marker with its default value.
inline constexpr std::string_view platformMarker = "/*PLATFORM*/\"windows\"";

// --- A later launch that finds the running program unanswering ---------------

// The box a later launch shows when the program that holds the profile does not
// answer in time, or is not this program at all: in the list's first language
// (textLanguage), English when none.
std::string_view alreadyRunning(std::span<const std::string> languages);

// --- The stopped page and the permission questions ---------------------------
// Kept together: the texts of the browser's recovery and of the engine's
// permission requests, in the five languages.

// The page shown when the browser failed too often: its heading ("Tonehall
// stopped unexpectedly") and its line.
struct stoppedWords {
  std::string_view title, text;
};
stoppedWords stoppedTexts(language lang);

// What the application asks to use, as the Linux program's question names it.
enum class permissionQuestion { microphone, camera, microphoneAndCamera, notifications };
// "Allow Tonehall to use your microphone?" and the others.
std::string_view permissionText(language lang, permissionQuestion question);
// --- End of the stopped page and the permission questions --------------------

}  // namespace tonewick
