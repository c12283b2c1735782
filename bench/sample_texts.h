#pragma once

// Message texts of typical lengths, from a one-word answer to a few lines, cycled by the
// benchmarks that fill a conversation.
namespace bench {

inline constexpr const char* kSampleTexts[] = {
    "Привет!",
    "Как дела? Давно не виделись, может встретимся на выходных?",
    "ок",
    "Скинул файлы в общий канал, посмотри, пожалуйста, когда будет минутка. Там три "
    "документа и таблица с расчётами, в таблице есть вопросы к тебе.",
    "Созвонимся вечером",
};
inline constexpr int kSampleTextCount = sizeof(kSampleTexts) / sizeof(kSampleTexts[0]);

} // namespace bench
