// Name maps: the shared hash, one entry per name whatever the bucket, new
// entries at the head of their bucket with a copy of the name, and deletion
// releasing every entry once. A two-bucket map makes names collide.

#include "render/name_map.h"

#include <gtest/gtest.h>
#include <SDL.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The name is not the first field, as in the texture map's entries.
struct test_entry {
    int payload;
    char *name;
    test_entry *next;
};

struct test_map {
    test_entry *buckets[2];
};

TEST(NameMap, HashIsTimes33XorOverUnsignedBytes)
{
    const struct {
        const char *name;
        Uint32 expected;
    } cases[] = {
        {"", 5381u},
        {"a", (5381u * 33) ^ 'a'},
        {"ab", (((5381u * 33) ^ 'a') * 33) ^ 'b'},
        // Bytes above 0x7F count as unsigned.
        {"\xE9", (5381u * 33) ^ 0xE9u},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(name_map_hash(c.name), c.expected) << c.name;
    }
}

TEST(NameMap, FindOrAddKeepsOneEntryPerName)
{
    test_map *map = name_map_new<test_map>();
    ASSERT_NE(map, nullptr);
    std::vector<std::string> names = {"a", "b", "c", "sprites/one.png", "sprites/two.png", "x y", "$FWXP$3"};
    std::vector<test_entry *> entries;
    for (const std::string &n : names) {
        bool added = false;
        test_entry *e = name_map_find_or_add(map, &test_entry::name, n.c_str(), &added);
        ASSERT_NE(e, nullptr) << n;
        EXPECT_TRUE(added) << n;
        EXPECT_NE(e->name, n.c_str()) << n;
        EXPECT_STREQ(e->name, n.c_str());
        EXPECT_EQ(e->payload, 0) << n;
        // The newest entry heads its bucket.
        EXPECT_EQ(map->buckets[name_map_bucket<test_map>(n.c_str())], e) << n;
        e->payload = (int)entries.size() + 1;
        entries.push_back(e);
    }
    for (size_t i = 0; i < names.size(); i++) {
        bool added = true;
        EXPECT_EQ(name_map_find_or_add(map, &test_entry::name, names[i].c_str(), &added), entries[i]) << names[i];
        EXPECT_FALSE(added) << names[i];
        EXPECT_EQ(name_map_find(map, &test_entry::name, names[i].c_str()), entries[i]) << names[i];
        EXPECT_EQ(entries[i]->payload, (int)i + 1) << names[i];
    }
    EXPECT_EQ(name_map_find(map, &test_entry::name, "sprites/three.png"), nullptr);
    EXPECT_EQ(name_map_find(map, &test_entry::name, "A"), nullptr);
    EXPECT_EQ(name_map_find_or_add(map, &test_entry::name, "late", nullptr)->payload, 0);
    EXPECT_EQ(name_map_find((const test_map *)nullptr, &test_entry::name, "a"), nullptr);
    name_map_delete(map, &test_entry::name, [](test_entry *) {});
}

TEST(NameMap, DeleteReleasesEveryEntryOnce)
{
    test_map *map = name_map_new<test_map>();
    ASSERT_NE(map, nullptr);
    for (int i = 0; i < 9; i++) {
        std::string name = "n" + std::to_string(i);
        name_map_find_or_add(map, &test_entry::name, name.c_str(), nullptr)->payload = i;
    }
    std::multiset<int> released;
    name_map_delete(map, &test_entry::name, [&](test_entry *e) {
        // The name is still there while the entry is released.
        EXPECT_EQ(std::string(e->name), "n" + std::to_string(e->payload));
        released.insert(e->payload);
    });
    EXPECT_EQ(released, (std::multiset<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    int calls = 0;
    name_map_delete((test_map *)nullptr, &test_entry::name, [&](test_entry *) { calls++; });
    EXPECT_EQ(calls, 0);
}

} // namespace
