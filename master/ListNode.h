// Intrusive doubly linked list node. An empty list head, and a node that is in no list,
// point to themselves.
#pragma once
#include <cstddef>

struct ListNode {
  ListNode *prev = this;
  ListNode *next = this;

  ListNode() = default;
  ListNode(const ListNode &) = delete;
  ListNode &operator=(const ListNode &) = delete;

  void Reset() { prev = next = this; }
  bool Empty() const { return next == this; }
  bool Linked() const { return next != this; }

  // Appends `node` at the tail of the list whose head is *this.
  void PushBack(ListNode &node) {
    node.prev = prev;
    node.next = this;
    prev->next = &node;
    prev = &node;
  }

  // Takes this node out of its list and makes it point to itself again.
  void Unlink() {
    prev->next = next;
    next->prev = prev;
    Reset();
  }
};

// The record that holds `node` at byte offset `offset` (offsetof of its list member).
template <typename Record> Record *RecordAt(ListNode *node, size_t offset) {
  return reinterpret_cast<Record *>(reinterpret_cast<char *>(node) - offset);
}
