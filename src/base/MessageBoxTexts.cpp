#include "base/MessageBoxTexts.h"

#include "base/SError.h"

#include <map>
#include <mutex>

namespace MessageBoxTexts {
namespace {
std::map<int16_t, SMessageBoxText>& boxes() {
    static std::map<int16_t, SMessageBoxText> table;
    return table;
}
std::mutex boxesMutex;
} // namespace

const SMessageBoxText& Get(int16_t id) {
    std::lock_guard lock(boxesMutex);
    auto it = boxes().find(id);
    if (it == boxes().end()) __Fail(6, 101);
    return it->second;
}

bool Has(int16_t id) {
    std::lock_guard lock(boxesMutex);
    return boxes().count(id) != 0;
}

void Register(SMessageBoxText box) {
    std::lock_guard lock(boxesMutex);
    int16_t id = box.id;
    boxes()[id] = std::move(box);
}

std::string Format(const SMessageBoxText& box, const std::vector<std::string>& args) {
    std::string out;
    const std::string& text = box.text;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '^' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3') {
            size_t n = size_t(text[i + 1] - '0');
            if (n < args.size()) out += args[n];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}
} // namespace MessageBoxTexts
