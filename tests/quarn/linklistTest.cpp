// The cursor list: insertion and removal at every position, cursor moves past
// either end, and the result codes of each failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/linklist.h"

namespace {

// Only the addresses matter: subtracting gItems from a data pointer gives the item's index. The
// array is static, so the list must not free the data it holds.
int gItems[8];

// Builds a list holding gItems[0..n) appended at the tail, tags 100 + i.
LinkedList* listOf(int n) {
    // n may be at most 8, the size of gItems. The tag is tied to the index so that walk can check
    // that data and tag stay together.
    LinkedList* list = ll_new();
    for (int i = 0; i < n; ++i) EXPECT_EQ(ll_add(list, &gItems[i], 100 + i, LL_TAIL), LL_OK);
    return list;
}

// The items from head to tail by walking the cursor, as indexes into gItems.
std::vector<int> walk(LinkedList* list) {
    // This moves the list's own cursor and leaves it past the tail, so a test must look at the
    // cursor before it calls walk.
    std::vector<int> out;
    for (int rc = ll_moveFirst(list); rc == LL_OK; rc = ll_moveNext(list)) {
        void* data = nullptr;
        // No item has this tag, so a get that fails to write it is caught below.
        int32_t tag = -1;
        if (ll_get(list, &data, &tag) != LL_OK) break;
        const int i = static_cast<int*>(data) - gItems;
        EXPECT_EQ(tag, 100 + i);
        out.push_back(i);
    }
    return out;
}

// The same, following prev links from the tail, reversed: both directions must agree.
std::vector<int> walkBack(LinkedList* list) {
    std::vector<int> out;
    // Inserting at the front turns tail-to-head order into head-to-tail. The nodes are read
    // directly and the cursor stays put.
    for (LlNode* n = list->tail; n != nullptr; n = n->prev) out.insert(out.begin(), static_cast<int*>(n->data) - gItems);
    return out;
}

// Gives -1 for every failure of the get: an empty list, or a cursor off either end.
int cursorItem(LinkedList* list) {
    void* data = nullptr;
    if (ll_get(list, &data, nullptr) != LL_OK) return -1;
    return static_cast<int*>(data) - gItems;
}

TEST(LinkedList, EmptyAndMissingList) {
    EXPECT_EQ(ll_add(nullptr, &gItems[0], 0, LL_TAIL), LL_NO_LIST);
    EXPECT_EQ(ll_remove(nullptr, LL_HEAD), LL_NO_LIST);
    EXPECT_EQ(ll_get(nullptr, nullptr, nullptr), LL_NO_LIST);
    EXPECT_EQ(ll_getCount(nullptr), LL_NO_LIST);
    EXPECT_EQ(ll_getIndex(nullptr), LL_NO_LIST);
    EXPECT_EQ(ll_moveFirst(nullptr), LL_NO_LIST);
    EXPECT_EQ(ll_moveTo(nullptr, 1), LL_NO_LIST);
    EXPECT_EQ(ll_delete(nullptr), LL_NO_LIST);
    EXPECT_EQ(ll_removeAll(nullptr), LL_NO_LIST);

    LinkedList* list = ll_new();
    ASSERT_NE(list, nullptr);
    void* data = nullptr;
    EXPECT_EQ(ll_get(list, &data, nullptr), LL_EMPTY);
    EXPECT_EQ(ll_add(list, nullptr, 0, LL_TAIL), LL_NO_LIST);  // no data
    // Without a node there is nothing to move to or remove, and no cursor position to add at. The
    // count and index checked afterwards show that none of these calls changed the list.
    for (int rc : {ll_moveFirst(list), ll_moveLast(list), ll_moveNext(list), ll_movePrev(list),
                   ll_moveTo(list, 1), ll_remove(list, LL_HEAD), ll_remove(list, LL_TAIL),
                   ll_remove(list, LL_CURSOR), ll_add(list, &gItems[0], 0, LL_CURSOR)})
        EXPECT_EQ(rc, LL_EMPTY);
    EXPECT_EQ(ll_getCount(list), 0);
    EXPECT_EQ(ll_getIndex(list), 0);
    EXPECT_EQ(ll_delete(list), LL_OK);
}

TEST(LinkedList, AppendWalkAndCursorPastEitherEnd) {
    LinkedList* list = listOf(3);
    EXPECT_EQ(walk(list), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(walkBack(list), (std::vector<int>{0, 1, 2}));

    // Off the tail: the move reports it, the cursor is empty, a further move refuses.
    ASSERT_EQ(ll_moveLast(list), LL_OK);
    // Indexes start at 1. In a list of three, 3 is the tail, 4 means past the end and 0 before the
    // start.
    EXPECT_EQ(ll_getIndex(list), 3);
    EXPECT_EQ(ll_moveNext(list), LL_PAST_END);
    EXPECT_EQ(ll_getIndex(list), 4);
    EXPECT_EQ(ll_get(list, nullptr, nullptr), LL_PAST_END);
    // A repeated move must not drift further: the index stays at 4, and one step back is enough to
    // reach the tail.
    EXPECT_EQ(ll_moveNext(list), LL_PAST_END);
    EXPECT_EQ(ll_getIndex(list), 4);
    // Back from past the end lands on the tail.
    EXPECT_EQ(ll_movePrev(list), LL_OK);
    EXPECT_EQ(cursorItem(list), 2);

    // Off the head, and back.
    ASSERT_EQ(ll_moveFirst(list), LL_OK);
    EXPECT_EQ(ll_movePrev(list), LL_BEFORE_START);
    EXPECT_EQ(ll_getIndex(list), 0);
    EXPECT_EQ(ll_get(list, nullptr, nullptr), LL_BEFORE_START);
    EXPECT_EQ(ll_movePrev(list), LL_BEFORE_START);
    EXPECT_EQ(ll_moveNext(list), LL_OK);
    EXPECT_EQ(cursorItem(list), 0);
    EXPECT_EQ(ll_getIndex(list), 1);

    // The cursor forms refuse a cursor outside the list, before allocating.
    ASSERT_EQ(ll_moveLast(list), LL_OK);
    ll_moveNext(list);
    EXPECT_EQ(ll_add(list, &gItems[5], 105, LL_CURSOR), LL_PAST_END);
    EXPECT_EQ(ll_remove(list, LL_CURSOR), LL_PAST_END);
    ll_moveFirst(list);
    ll_movePrev(list);
    EXPECT_EQ(ll_add(list, &gItems[5], 105, LL_CURSOR), LL_BEFORE_START);
    EXPECT_EQ(ll_remove(list, LL_CURSOR), LL_BEFORE_START);
    // Still three items, so none of the refused adds and removals touched the list.
    EXPECT_EQ(ll_getCount(list), 3);
    EXPECT_EQ(ll_delete(list), LL_OK);
}

// Valid positions run from 1 to the count. With three items, 0, 4 and -1 are refused and the
// cursor stays on item 1, at index 2.
TEST(LinkedList, MoveToKeepsCursorWhenOutOfRange) {
    LinkedList* list = listOf(3);
    ASSERT_EQ(ll_moveTo(list, 2), LL_OK);
    EXPECT_EQ(cursorItem(list), 1);
    EXPECT_EQ(ll_moveTo(list, 0), LL_OUT_OF_RANGE);
    EXPECT_EQ(ll_moveTo(list, 4), LL_OUT_OF_RANGE);
    EXPECT_EQ(ll_moveTo(list, -1), LL_OUT_OF_RANGE);
    EXPECT_EQ(cursorItem(list), 1);
    EXPECT_EQ(ll_getIndex(list), 2);
    ll_delete(list);
}

struct AddCase {
    const char* name;
    int cursorAt;  // 0: leave the cursor where the last add put it
    int where;
    std::vector<int> expected;
    // The new item's position in expected, counted from 1.
    int expectedIndex;
};

TEST(LinkedList, AddAtEveryPosition) {
    // An add at the cursor goes in front of the cursor's node, except on the last node, where it
    // goes behind. From {0, 1, 2}, position 2 gives {0, 5, 1, 2} and position 3 gives {0, 1, 2,
    // 5}.
    const AddCase cases[] = {
        {"head", 2, LL_HEAD, {5, 0, 1, 2}, 1},
        {"tail", 2, LL_TAIL, {0, 1, 2, 5}, 4},
        {"cursor on first acts as head", 1, LL_CURSOR, {5, 0, 1, 2}, 1},
        {"cursor in the middle goes in front", 2, LL_CURSOR, {0, 5, 1, 2}, 2},
        {"cursor on last appends after it", 3, LL_CURSOR, {0, 1, 2, 5}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkedList* list = listOf(3);
        ASSERT_EQ(ll_moveTo(list, c.cursorAt), LL_OK);
        ASSERT_EQ(ll_add(list, &gItems[5], 105, c.where), LL_OK);
        // The cursor is on the new node.
        EXPECT_EQ(cursorItem(list), 5);
        EXPECT_EQ(ll_getIndex(list), c.expectedIndex);
        EXPECT_EQ(ll_getCount(list), 4);
        // Comes after the cursor checks because walk moves the cursor.
        EXPECT_EQ(walk(list), c.expected);
        EXPECT_EQ(walkBack(list), c.expected);
        ll_delete(list);
    }
}

struct RemoveCase {
    const char* name;
    int size;
    int cursorAt;
    int where;
    std::vector<int> expected;
    int cursorItemAfter;  // -1: cursor not on a node
    // 0 for an empty list, and one more than the count when the cursor is past the end.
    int indexAfter;
};

TEST(LinkedList, RemoveAtEveryPosition) {
    // A cursor on the removed node passes to the following one. On any other node it keeps its
    // item and only the index may change: removing the head with the cursor on item 2 lowers the
    // index from 3 to 2. Removing the tail under the cursor leaves it past the end, at index 3
    // with two items left.
    const RemoveCase cases[] = {
        {"middle cursor moves to the following node", 3, 2, LL_CURSOR, {0, 2}, 2, 2},
        {"cursor on head", 3, 1, LL_CURSOR, {1, 2}, 1, 1},
        {"cursor on tail", 3, 3, LL_CURSOR, {0, 1}, -1, 3},
        {"head with cursor behind it", 3, 3, LL_HEAD, {1, 2}, 2, 2},
        {"tail with cursor before it", 3, 1, LL_TAIL, {0, 1}, 0, 1},
        {"head of a four-node list", 4, 2, LL_HEAD, {1, 2, 3}, 1, 1},
        {"only node", 1, 1, LL_CURSOR, {}, -1, 0},
        {"only node by tail", 1, 1, LL_TAIL, {}, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkedList* list = listOf(c.size);
        ASSERT_EQ(ll_moveTo(list, c.cursorAt), LL_OK);
        ASSERT_EQ(ll_remove(list, c.where), LL_OK);
        EXPECT_EQ(ll_getCount(list), c.size - 1);
        EXPECT_EQ(cursorItem(list), c.cursorItemAfter);
        EXPECT_EQ(ll_getIndex(list), c.indexAfter);
        EXPECT_EQ(walk(list), c.expected);
        EXPECT_EQ(walkBack(list), c.expected);
        // Once the last node is gone both ends must be null, and a get reports an empty list
        // rather than a cursor past its end.
        if (c.size == 1) {
            EXPECT_EQ(list->head, nullptr);
            EXPECT_EQ(list->tail, nullptr);
            EXPECT_EQ(ll_get(list, nullptr, nullptr), LL_EMPTY);
        }
        ll_delete(list);
    }
}

TEST(LinkedList, RemoveAllKeepsAReusableEmptyList) {
    LinkedList* list = listOf(5);
    // Puts the cursor on a node that is about to go; it must not be left pointing there.
    ll_moveTo(list, 3);
    EXPECT_EQ(ll_removeAll(list), LL_OK);
    EXPECT_EQ(ll_getCount(list), 0);
    EXPECT_EQ(ll_getIndex(list), 0);
    EXPECT_EQ(ll_get(list, nullptr, nullptr), LL_EMPTY);
    EXPECT_EQ(ll_add(list, &gItems[4], 104, LL_HEAD), LL_OK);
    EXPECT_EQ(walk(list), std::vector<int>{4});
    EXPECT_EQ(ll_delete(list), LL_OK);
}

// Neither 3 nor -1 names a position, and the refused calls leave the items as they were.
TEST(LinkedList, UnknownPositionIsRefused) {
    LinkedList* list = listOf(2);
    ll_moveFirst(list);
    EXPECT_EQ(ll_add(list, &gItems[5], 105, 3), LL_OUT_OF_RANGE);
    EXPECT_EQ(ll_remove(list, -1), LL_OUT_OF_RANGE);
    EXPECT_EQ(walk(list), (std::vector<int>{0, 1}));
    ll_delete(list);
}

}  // namespace
