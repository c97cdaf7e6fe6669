// Every text the program shows or writes, by name. The words are in
// Messages.def, which the tests read as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "text/Texts.h"

enum class Message {
#define MESSAGE(name, text) name,
#define USAGE_LINE(name, text) name,
#define NUMBER(name, value)
#define ERROR_TEXT(code, text)
#include "text/Messages.def"
#undef MESSAGE
#undef USAGE_LINE
#undef NUMBER
#undef ERROR_TEXT
};

// The lines of the usage text, in the order they are shown.
inline constexpr Message UsageText[] = {
#define MESSAGE(name, text)
#define USAGE_LINE(name, text) Message::name,
#define NUMBER(name, value)
#define ERROR_TEXT(code, text)
#include "text/Messages.def"
#undef MESSAGE
#undef USAGE_LINE
#undef NUMBER
#undef ERROR_TEXT
};

#define MESSAGE(name, text)
#define USAGE_LINE(name, text)
#define NUMBER(name, value) inline constexpr std::int32_t name = value;
#define ERROR_TEXT(code, text)
#include "text/Messages.def"
#undef MESSAGE
#undef USAGE_LINE
#undef NUMBER
#undef ERROR_TEXT

// The message as written, its {name} marks still in it.
inline Text MessageText(Message id) {
  static constexpr const char16_t* texts[] = {
#define MESSAGE(name, text) text,
#define USAGE_LINE(name, text) text,
#define NUMBER(name, value)
#define ERROR_TEXT(code, text)
#include "text/Messages.def"
#undef MESSAGE
#undef USAGE_LINE
#undef NUMBER
#undef ERROR_TEXT
  };
  return texts[static_cast<std::size_t>(id)];
}

// The message with its {name} marks filled in from `fields`.
inline Text FilledMessage(Message id, std::initializer_list<TextField> fields) {
  return FillPlaceholders(MessageText(id), fields);
}

struct KnownErrorText {
  ErrorCode code;
  const char16_t* text;
};

// The texts of the codes a system gives without a text of its own.
inline constexpr KnownErrorText KnownErrorTexts[] = {
#define MESSAGE(name, text)
#define USAGE_LINE(name, text)
#define NUMBER(name, value)
#define ERROR_TEXT(code, text) {code, text},
#include "text/Messages.def"
#undef MESSAGE
#undef USAGE_LINE
#undef NUMBER
#undef ERROR_TEXT
};
