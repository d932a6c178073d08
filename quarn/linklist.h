// A small doubly linked list of untyped data pointers with a built-in cursor.
// The list never owns the data it points to.
#pragma once

#include <cstdint>

struct LlNode {
    void* data;
    int32_t tag;
    LlNode* prev;
    LlNode* next;
};

struct LinkedList {
    int32_t index;
    int32_t count;
    LlNode* head;
    LlNode* tail;
    LlNode* current;
};

inline constexpr int LL_OK = 0;
inline constexpr int LL_NO_LIST = -1;
inline constexpr int LL_NO_MEMORY = -2;
inline constexpr int LL_EMPTY = -3;
inline constexpr int LL_PAST_END = -4;
inline constexpr int LL_BEFORE_START = -5;
inline constexpr int LL_OUT_OF_RANGE = -6;

// Where ll_add inserts and ll_remove removes.
inline constexpr int LL_HEAD = 0;
inline constexpr int LL_TAIL = 1;
inline constexpr int LL_CURSOR = 2;

LinkedList* ll_new();
int ll_delete(LinkedList* list);
int ll_removeAll(LinkedList* list);
int ll_add(LinkedList* list, void* data, int32_t tag, int where);
int ll_remove(LinkedList* list, int where);
int ll_get(LinkedList* list, void** data, int32_t* tag);
int ll_getCount(const LinkedList* list);
int ll_getIndex(const LinkedList* list);
int ll_moveFirst(LinkedList* list);
int ll_moveLast(LinkedList* list);
int ll_moveNext(LinkedList* list);
int ll_movePrev(LinkedList* list);
int ll_moveTo(LinkedList* list, int position);

LlNode* node_new();
void node_delete(LlNode* node);
