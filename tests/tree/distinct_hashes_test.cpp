// The writer's proof that keys are distinct (DistinctHashes) against a set
// of the hashes: at each size that picks another way of checking (pairwise,
// a table, split by top bits), with one repeated hash at either end or none,
// logs nested in each other, hashes the table's empty mark stands for, and
// every allocation refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "counting_hooks_fixture.h"
#include "tree/distinct_hashes.h"

namespace {

class DistinctHashesTest : public zvtest::CountingHooks {};

// n random hashes.
std::vector<std::uint64_t> hashes(std::size_t n, std::uint32_t seed) {
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> made(n);
    for (auto &hash : made) {
        hash = random();
    }
    return made;
}

bool allDifferent(const std::vector<std::uint64_t> &logged) {
    return std::set<std::uint64_t>(logged.begin(), logged.end()).size() == logged.size();
}

TEST_F(DistinctHashesTest, ProvesWhatASetProvesAtEverySize) {
    for (const std::size_t n : {0UL, 1UL, 2UL, 8UL, 9UL, 100UL, 2048UL, 2049UL, 5000UL, 300000UL}) {
        for (const int repeat : {0, 1, 2, 3}) {
            std::vector<std::uint64_t> logged = hashes(n, static_cast<std::uint32_t>(n));
            if (n >= 2 && repeat == 1) {
                logged.back() = logged.front();  // first and last
            } else if (n >= 2 && repeat == 2) {
                logged[1] = logged[0];  // the first two
            } else if (n >= 3 && repeat == 3) {
                logged[n - 2] = logged[n - 1];  // the last two
            }
            zv::DistinctHashes log;
            for (const std::uint64_t hash : logged) {
                ASSERT_TRUE(log.push(hash));
            }
            EXPECT_EQ(log.distinct(0), allDifferent(logged)) << n << " repeat " << repeat;
            EXPECT_EQ(log.size(), 0U);
        }
    }
}

// Hashes that differ only in their top or only in their low bits, where
// the split and the table look.
TEST_F(DistinctHashesTest, HashesAlikeInHalfTheirBitsAreStillTold) {
    for (const std::size_t n : {100UL, 5000UL, 100000UL}) {
        for (const int shift : {0, 48}) {
            zv::DistinctHashes log;
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_TRUE(log.push(std::uint64_t{i} << shift));
            }
            EXPECT_TRUE(log.push(std::uint64_t{n / 2} << shift));
            EXPECT_FALSE(log.distinct(0)) << n << " << " << shift;
        }
    }
}

// An inner array's hashes above its outer one's: each part judged alone.
TEST_F(DistinctHashesTest, NestedLogsAreJudgedEachAlone) {
    const std::vector<std::uint64_t> outer = hashes(3000, 7);
    zv::DistinctHashes log;
    for (std::size_t i = 0; i < outer.size(); ++i) {
        ASSERT_TRUE(log.push(outer[i]));
        if (i == 1000) {
            const std::size_t from = log.size();
            for (const std::uint64_t hash : outer) {  // the same hashes, but not in the outer part
                ASSERT_TRUE(log.push(hash));
            }
            EXPECT_TRUE(log.distinct(from));
            EXPECT_EQ(log.size(), from);
            ASSERT_TRUE(log.push(outer[0]));
            ASSERT_TRUE(log.push(outer[0]));
            EXPECT_FALSE(log.distinct(from));
            EXPECT_EQ(log.size(), from);
        }
    }
    EXPECT_TRUE(log.distinct(0));
}

// 0 marks an empty slot: a hash 0 is still one hash, taken with 1 at worst
// as a repeat (not proven), never proven with a repeated 0.
TEST_F(DistinctHashesTest, TheEmptyMarkIsNoFalseProof) {
    for (const std::size_t n : {2UL, 20UL, 3000UL}) {
        zv::DistinctHashes log;
        ASSERT_TRUE(log.push(0));
        for (std::size_t i = 2; i < n; ++i) {
            ASSERT_TRUE(log.push(i * 0x9E3779B97F4A7C15U));
        }
        ASSERT_TRUE(log.push(0));
        EXPECT_FALSE(log.distinct(0)) << n;
    }
}

// A refused block is "not proven", never a proof, and leaves nothing.
TEST_F(DistinctHashesTest, ARefusedBlockIsNoProof) {
    std::vector<std::uint64_t> logged = hashes(20000, 3);
    // All different: proven, or false only after a refusal (the sweep's rule).
    sweep(
        [&] {
            zv::DistinctHashes log;
            for (const std::uint64_t hash : logged) {
                if (!log.push(hash)) {
                    return false;
                }
            }
            return log.distinct(0);
        },
        [](bool) {});
    // One repeated: never proven, refused or not.
    logged[12345] = logged[42];
    sweep(
        [&] {
            zv::DistinctHashes log;
            for (const std::uint64_t hash : logged) {
                if (!log.push(hash)) {
                    return true;
                }
            }
            return !log.distinct(0);
        },
        [](bool notProven) { EXPECT_TRUE(notProven); });
}

}  // namespace
