/*
 * Links, moves, frees and sorts nodes in circular chains. Since a head or a detached node points
 * to itself, linking and detaching need no null checks. Node memory comes from sfl_block_alloc and
 * goes back through sfl_block_free, so only nodes made by sfl_node_new may be deleted here.
 */
#include "platform/sfl/sfl_list.h"

#include <new>
#include <vector>

#include "platform/sfl/sfl_mem.h"
#include "platform/sfl/sfl_sort.h"

void sfl_chain_init(sfl_node* head) { head->next = head->prev = head; }

bool sfl_chain_empty(const sfl_node* head) { return head->next == head; }

std::size_t sfl_chain_size(const sfl_node* head) {
    std::size_t count = 0;
    for (const sfl_node* node = head->next; node != head; node = node->next) ++count;
    return count;
}

sfl_node* sfl_node_new(sfl_node* after, std::size_t size) {
    if (size < sizeof(sfl_node)) size = sizeof(sfl_node);
    void* block = sfl_block_alloc(size);
    if (!block) return nullptr;
    // Constructing the node makes it point to itself, as sfl_node_detach expects when linking
    // follows.
    auto* node = new (block) sfl_node;
    if (after) sfl_node_link_after(node, after);
    return node;
}

sfl_node* sfl_node_detach(sfl_node* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = node->prev = node;
    return node;
}

void sfl_node_delete(sfl_node* node) {
    if (!node) return;
    sfl_node_detach(node);
    sfl_block_free(node);
}

sfl_node* sfl_node_link_after(sfl_node* node, sfl_node* where) {
    if (node == where) return node;
    // Detaching comes before where->next is read, so a node already behind `where` is relinked
    // correctly.
    sfl_node_detach(node);
    node->prev = where;
    node->next = where->next;
    where->next->prev = node;
    where->next = node;
    return node;
}

sfl_node* sfl_node_link_before(sfl_node* node, sfl_node* where) {
    if (node == where) return node;
    return sfl_node_link_after(node, where->prev);
}

void sfl_chain_unlink(sfl_node* head) {
    while (head->next != head) sfl_node_delete(head->next);
}

// `where` must not be a node inside `from`, whose nodes are cut loose as one run.
void sfl_chain_splice(sfl_node* where, sfl_node* from) {
    if (sfl_chain_empty(from) || where == from) return;
    sfl_node* first = from->next;
    sfl_node* last = from->prev;
    sfl_chain_init(from);
    last->next = where->next;
    where->next->prev = last;
    where->next = first;
    first->prev = where;
}

void sfl_chain_sort(sfl_node* head, const sfl_node_compare& compare) {
    std::vector<sfl_node*> nodes;
    for (sfl_node* node = head->next; node != head; node = node->next) nodes.push_back(node);
    if (nodes.size() < 2) return;
    // Only the array of pointers is sorted; the chain is rebuilt afterwards, each node appended at
    // the tail.
    sfl_comb_sort(nodes, compare);
    sfl_chain_init(head);
    for (sfl_node* node : nodes) {
        node->next = head;
        node->prev = head->prev;
        head->prev->next = node;
        head->prev = node;
    }
}
