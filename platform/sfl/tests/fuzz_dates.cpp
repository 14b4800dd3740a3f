// Fuzz target: date and time texts. Whatever the text, a date that reads is
// a valid date and a time that reads is a time of day.
#include "cmake/fuzz_input.h"
#include "platform/sfl/sfl_date.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string text = nvfuzz::text(data + 1, size - 1);
    int order = data[0] % 3;
    static const int orders[] = {SFL_DATE_YMD, SFL_DATE_DMY, SFL_DATE_MDY};
    long date = sfl_text_to_date(text, orders[order]);
    if (date > 0 && !sfl_date_valid(date)) std::abort();
    if (date > 0) (void)sfl_weekday(date);
    long time = sfl_text_to_time(text);
    if (time > 0 && time > 23595999) std::abort();
    return 0;
}
