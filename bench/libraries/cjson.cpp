// cJSON: the same tree as JSON objects (key to value), printed unformatted.
#include <cjson/cJSON.h>
#include <cstdlib>
#include <vector>

#include "../library.h"

namespace bench {
namespace {

class Cjson final : public Library {
public:
    void build(const Workload &workload) override {
        root_ = cJSON_CreateObject();
        // The path of objects not yet closed, root first. back() receives the next value, and a
        // close event pops it, so opens and closes must balance.
        std::vector<cJSON *> open{root_};
        for (const Event &event : workload.events) {
            cJSON *value = nullptr;
            switch (event.kind) {
                case Event::close:
                    open.pop_back();
                    // Nothing was created for a close, so it must not reach the add below with a
                    // null value.
                    continue;
                case Event::integer:
                    value = cJSON_CreateNumber(event.integerValue);
                    break;
                case Event::real:
                    value = cJSON_CreateNumber(event.realValue);
                    break;
                case Event::text:
                    value = cJSON_CreateString(event.value.c_str());
                    break;
                case Event::open:
                    value = cJSON_CreateObject();
                    break;
            }
            // The parent takes ownership of value, and cJSON copies the key. The pointers in open
            // are therefore only borrowed, and deleting root_ frees the whole tree.
            cJSON_AddItemToObject(open.back(), event.key.c_str(), value);
            if (event.kind == Event::open) {
                open.push_back(value);
            }
        }
    }

    std::string_view serialise(const Workload &) override {
        text_ = cJSON_PrintUnformatted(root_);
        // A failed print gives an empty view. Otherwise the view points into text_ and ends with
        // releaseOutput.
        return text_ != nullptr ? text_ : "";
    }

    void releaseOutput() override { cJSON_free(text_); }

    void destroy() override { cJSON_Delete(root_); }

private:
    cJSON *root_ = nullptr;
    char *text_ = nullptr;
};

}  // namespace

std::unique_ptr<Library> makeCjson() {
    return std::make_unique<Cjson>();
}

}  // namespace bench
