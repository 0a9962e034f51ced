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

TEST_F(TreeModel, LibraryAgreesWithTheModelOnGeneratedCases) {
    log().recordsEachBlock = false;  // the live blocks are enough
    // NOLINTNEXTLINE(cert-msc32-c,cert-msc51-cpp): a fixed seed, so that a failure repeats
    std::mt19937 random(20261226);
    for (int c = 0; c < 3000; ++c) {
        std::vector<std::uint8_t> bytes(16 + random() % 144);
        for (std::uint8_t &byte : bytes) {
            byte = static_cast<std::uint8_t>(random());
        }
        ASSERT_EQ(zvmodel::checkTreeOperations(bytes.data(), bytes.size()), "") << "case " << c;
    }
}

}  // namespace
