// Doubly linked chains of nodes.
//
// A chain is circular: its head is an sfl_node too, and an empty chain is a
// head that points to itself.  Nodes are records whose first member is an
// sfl_node (or that derive from it); sfl_node_new allocates such a record.
#pragma once

#include <cstddef>
#include <functional>

struct sfl_node {
    sfl_node* next = this;
    sfl_node* prev = this;

    sfl_node() = default;
    // A node's neighbours point at its address: copying one would corrupt
    // the chain.
    sfl_node(const sfl_node&) = delete;
    sfl_node& operator=(const sfl_node&) = delete;
};

// Makes `head` an empty chain.
void sfl_chain_init(sfl_node* head);
bool sfl_chain_empty(const sfl_node* head);
std::size_t sfl_chain_size(const sfl_node* head);

// A zeroed record of `size` bytes (at least sizeof(sfl_node)) in a counted
// block, linked after `after` (nullptr: not linked, it points to itself).
// nullptr when memory runs out.
sfl_node* sfl_node_new(sfl_node* after, std::size_t size);
// Typed form: T must be trivially constructible and start with an sfl_node.
template <class T>
T* sfl_node_new(sfl_node* after) {
    return reinterpret_cast<T*>(sfl_node_new(after, sizeof(T)));
}
// Detaches the node and frees it (nullptr is ignored).
void sfl_node_delete(sfl_node* node);
// Takes the node out of its chain (it then points to itself); returns it.
sfl_node* sfl_node_detach(sfl_node* node);
// Moves the node (detaching it first) right after / right before `where`.
sfl_node* sfl_node_link_after(sfl_node* node, sfl_node* where);
sfl_node* sfl_node_link_before(sfl_node* node, sfl_node* where);

// Frees every node of the chain; the head stays, empty.
void sfl_chain_unlink(sfl_node* head);
// Moves all nodes of the chain `from` (in order) right after `where`;
// `from` is left empty.
void sfl_chain_splice(sfl_node* where, sfl_node* from);

// Comparison for sorting: negative, 0 or positive like strcmp.
using sfl_node_compare = std::function<int(const sfl_node*, const sfl_node*)>;
// Sorts the chain in ascending order of `compare` with a comb sort (the kit's
// sort; not stable).
void sfl_chain_sort(sfl_node* head, const sfl_node_compare& compare);
