// Floor for build and destroy: the allocations this library's data model
// needs, same count, sizes and order, and the matching frees, with no work.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../library.h"
#include "zelqavalue.h"

namespace bench {
namespace {

// Arrays are counted as one block, the ZV_value with one pointer more behind it.
constexpr std::size_t kArrayRecord = sizeof(ZV_value) + sizeof(void *);

class AllocationFloor final : public Library {
public:
    void build(const Workload &workload) override {
        blocks_.clear();
        // Six is the most blocks one event takes: a text takes four in the switch and two after
        // it, for key and item. With one for the root array, blocks_ never has to grow while the
        // blocks are taken.
        blocks_.reserve(workload.events.size() * 6 + 1);
        take(kArrayRecord);
        for (const Event &event : workload.events) {
            switch (event.kind) {
                case Event::close:
                    // A close takes no memory, so it must also skip the key and item blocks below
                    // the switch.
                    continue;
                case Event::integer:
                case Event::real:
                    take(128);
                    take(sizeof(ZV_value));
                    break;
                case Event::text:
                    take(sizeof(ZV_stringData));
                    take(std::strlen(kLabel) + 1);
                    take(event.value.size() + 1);
                    take(sizeof(ZV_value));
                    break;
                case Event::open:
                    take(kArrayRecord);
                    break;
            }
            take(event.key.size() + 1);
            take(sizeof(ZV_item));
        }
    }

    std::string_view serialise(const Workload &) override { return {}; }
    [[nodiscard]] bool writes() const override { return false; }

    void destroy() override {
        // The pointers stay in blocks_ until the next build clears it, so each build allows one
        // destroy. Blocks go back in the order they were taken.
        for (void *block : blocks_) {
            std::free(block);
        }
    }

private:
    void take(std::size_t size) { blocks_.push_back(std::malloc(size)); }

    std::vector<void *> blocks_;
};

}  // namespace

std::unique_ptr<Library> makeAllocationFloor() {
    return std::make_unique<AllocationFloor>();
}

}  // namespace bench
