// The tree operations against the reference model (tree_model.h) on a few
// thousand cases made from random bytes with a fixed seed: the same check
// the tree-operations fuzz target runs on every input.
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "counting_hooks_fixture.h"
#include "tree_model_check.h"

namespace {

class TreeModel : public zvtest::QuietCountingHooks {};

// Cases from random bytes; `wide` makes every case one with wide roots.
void checkGeneratedCases(std::uint32_t seed, bool wide) {
    // NOLINTNEXTLINE(cert-msc32-c,cert-msc51-cpp): a fixed seed, so that a failure repeats
    std::mt19937 random(seed);
    for (int c = 0; c < 3000; ++c) {
        std::vector<std::uint8_t> bytes(16 + random() % 144);
        for (std::uint8_t &byte : bytes) {
            byte = static_cast<std::uint8_t>(random());
        }
        if (wide) {
            bytes[0] = static_cast<std::uint8_t>(240 + bytes[0] % 16);
        }
        ASSERT_EQ(zvmodel::checkTreeOperations(bytes.data(), bytes.size()), "") << "case " << c;
    }
}

TEST_F(TreeModel, LibraryAgreesWithTheModelOnGeneratedCases) {
    log().recordsEachBlock = false;  // the live blocks are enough
    checkGeneratedCases(20261226, false);
}

// Wide arrays with repeated keys, indexed: the index against the model.
TEST_F(TreeModel, LibraryAgreesWithTheModelThroughTheIndex) {
    log().recordsEachBlock = false;
    checkGeneratedCases(28, true);
}

}  // namespace
