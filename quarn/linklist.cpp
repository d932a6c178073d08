// Doubly linked list of untyped pointers with a built-in cursor.
//
// The cursor is `current` together with `index` (1-based). `current` is empty
// exactly when the list is empty, or the cursor stands before the first node
// (index 0) or past the last one (index count + 1).
#include "linklist.h"

#include <new>

namespace {

void resetEmpty(LinkedList* list) {
    list->index = 0;
    list->count = 0;
    list->head = nullptr;
    list->tail = nullptr;
    list->current = nullptr;
}

bool cursorOnNode(const LinkedList* list) { return list->index >= 1 && list->index <= list->count; }

// Checks shared by the cursor forms of ll_add and ll_remove.
int checkCursor(const LinkedList* list) {
    if (list->count == 0) return LL_EMPTY;
    if (list->index < 1) return LL_BEFORE_START;
    if (list->index > list->count) return LL_PAST_END;
    return LL_OK;
}

void linkHead(LinkedList* list, LlNode* node) {
    node->next = list->head;
    if (list->head != nullptr) list->head->prev = node;
    list->head = node;
    if (list->tail == nullptr) list->tail = node;
    ++list->count;
    list->current = node;
    list->index = 1;
}

void linkTail(LinkedList* list, LlNode* node) {
    node->prev = list->tail;
    if (list->tail != nullptr) list->tail->next = node;
    list->tail = node;
    if (list->head == nullptr) list->head = node;
    ++list->count;
    list->current = node;
    list->index = list->count;
}

// Inserts in front of the cursor node, which is neither head nor tail.
void linkBeforeCursor(LinkedList* list, LlNode* node) {
    LlNode* at = list->current;
    node->prev = at->prev;
    node->next = at;
    at->prev->next = node;
    at->prev = node;
    ++list->count;
    list->current = node;  // takes over the cursor's index
}

void unlinkHead(LinkedList* list) {
    LlNode* node = list->head;
    if (list->count == 1) {
        node_delete(node);
        resetEmpty(list);
        return;
    }
    const bool onNode = list->current == node;
    list->head = node->next;
    list->head->prev = nullptr;
    --list->count;
    // Everything behind the head moves up one place.
    if (onNode) {
        list->current = list->head;
    } else if (list->index >= 2) {
        --list->index;
    }
    node_delete(node);
}

void unlinkTail(LinkedList* list) {
    LlNode* node = list->tail;
    if (list->count == 1) {
        node_delete(node);
        resetEmpty(list);
        return;
    }
    const bool onNode = list->current == node;
    const bool pastEnd = list->index > list->count;
    list->tail = node->prev;
    list->tail->next = nullptr;
    --list->count;
    // A cursor on the removed tail goes where the node after it was: past the end.
    if (onNode) {
        list->current = nullptr;
        list->index = list->count + 1;
    } else if (pastEnd) {
        list->index = list->count + 1;
    }
    node_delete(node);
}

// Unlinks the cursor node, which is neither head nor tail; the cursor moves to
// the following node and keeps its index.
void unlinkCursor(LinkedList* list) {
    LlNode* node = list->current;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    list->current = node->next;
    --list->count;
    node_delete(node);
}

}  // namespace

LlNode* node_new() { return new (std::nothrow) LlNode{}; }

void node_delete(LlNode* node) { delete node; }

LinkedList* ll_new() { return new (std::nothrow) LinkedList{}; }

int ll_removeAll(LinkedList* list) {
    if (list == nullptr) return LL_NO_LIST;
    // Released from the tail towards the head.
    LlNode* node = list->tail;
    while (node != nullptr) {
        LlNode* prev = node->prev;
        node_delete(node);
        node = prev;
    }
    resetEmpty(list);
    return LL_OK;
}

int ll_delete(LinkedList* list) {
    if (list == nullptr) return LL_NO_LIST;
    ll_removeAll(list);
    delete list;
    return LL_OK;
}

int ll_add(LinkedList* list, void* data, int32_t tag, int where) {
    if (list == nullptr || data == nullptr) return LL_NO_LIST;
    if (where != LL_HEAD && where != LL_TAIL && where != LL_CURSOR) return LL_OUT_OF_RANGE;
    if (where == LL_CURSOR) {
        if (const int rc = checkCursor(list); rc != LL_OK) return rc;
        if (list->index == 1) {
            where = LL_HEAD;
        } else if (list->index == list->count) {
            where = LL_TAIL;
        }
    }
    LlNode* node = node_new();
    if (node == nullptr) return LL_NO_MEMORY;
    node->data = data;
    node->tag = tag;
    switch (where) {
    case LL_HEAD: linkHead(list, node); break;
    case LL_TAIL: linkTail(list, node); break;
    default: linkBeforeCursor(list, node); break;
    }
    return LL_OK;
}

int ll_remove(LinkedList* list, int where) {
    if (list == nullptr) return LL_NO_LIST;
    if (list->count == 0) return LL_EMPTY;
    switch (where) {
    case LL_HEAD: unlinkHead(list); return LL_OK;
    case LL_TAIL: unlinkTail(list); return LL_OK;
    case LL_CURSOR:
        if (const int rc = checkCursor(list); rc != LL_OK) return rc;
        if (list->index == 1) {
            unlinkHead(list);
        } else if (list->index == list->count) {
            unlinkTail(list);
        } else {
            unlinkCursor(list);
        }
        return LL_OK;
    default: return LL_OUT_OF_RANGE;
    }
}

int ll_get(LinkedList* list, void** data, int32_t* tag) {
    if (list == nullptr) return LL_NO_LIST;
    if (list->count == 0) return LL_EMPTY;
    if (list->current == nullptr || !cursorOnNode(list)) {
        return list->index <= 0 ? LL_BEFORE_START : LL_PAST_END;
    }
    if (data != nullptr) *data = list->current->data;
    if (tag != nullptr) *tag = list->current->tag;
    return LL_OK;
}

int ll_getCount(const LinkedList* list) { return list == nullptr ? LL_NO_LIST : list->count; }

int ll_getIndex(const LinkedList* list) { return list == nullptr ? LL_NO_LIST : list->index; }

int ll_moveFirst(LinkedList* list) {
    if (list == nullptr) return LL_NO_LIST;
    if (list->count == 0) return LL_EMPTY;
    list->current = list->head;
    list->index = 1;
    return LL_OK;
}

int ll_moveLast(LinkedList* list) {
    if (list == nullptr) return LL_NO_LIST;
    if (list->count == 0) return LL_EMPTY;
    list->current = list->tail;
    list->index = list->count;
    return LL_OK;
}

int ll_moveNext(LinkedList* list) {
    if (list == nullptr) return LL_NO_LIST;
    if (list->count == 0) return LL_EMPTY;
    if (list->index > list->count) return LL_PAST_END;
    // From before the start the next node is the head.
    list->current = list->index <= 0 ? list->head : list->current->next;
    list->index = list->index <= 0 ? 1 : list->index + 1;
    return list->current == nullptr ? LL_PAST_END : LL_OK;
}

int ll_movePrev(LinkedList* list) {
    if (list == nullptr) return LL_NO_LIST;
    if (list->count == 0) return LL_EMPTY;
    if (list->index < 1) return LL_BEFORE_START;
    // From past the end the previous node is the tail.
    if (list->index > list->count) {
        list->current = list->tail;
        list->index = list->count;
        return LL_OK;
    }
    list->current = list->current->prev;
    --list->index;
    return list->current == nullptr ? LL_BEFORE_START : LL_OK;
}

int ll_moveTo(LinkedList* list, int position) {
    if (list == nullptr) return LL_NO_LIST;
    if (list->count == 0) return LL_EMPTY;
    if (position <= 0 || position > list->count) return LL_OUT_OF_RANGE;
    LlNode* node = list->head;
    for (int i = 1; i < position; ++i) node = node->next;
    list->current = node;
    list->index = position;
    return LL_OK;
}
