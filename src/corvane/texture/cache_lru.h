/*
 * Stores entries as list nodes and maps each key to its list iterator, so lookup, promotion and
 * removal need no scan. Removals made here go through evict, which reports the value to the owner
 * and takes its bytes out of the running totals. A hit moves its node to the front and stamps it
 * with the current frame, so the list is also sorted by last use, and the ageing walk depends on
 * that.
 */
#pragma once
// The byte-budgeted LRU of the texture cache: most recent at the front, pinned nodes never
// evicted by budget or age (the budget bounds unpinned bytes), an optional ageing walk on the
// cache's own frame counter.

#include <cstdint>
#include <functional>
#include <iterator>
#include <list>

#include <absl/container/flat_hash_map.h>

namespace corvane::gx {

template <typename Key, typename Value>
class LruCache {
 public:
  struct Node {
    Key key;
    Value value;
    uint64_t bytes;
    uint64_t last_use;
    bool pinned;
  };
  using List = std::list<Node>;
  using Iterator = typename List::iterator;

  struct Options {
    uint64_t budget;
    bool ageing;
    uint64_t age_limit;
    uint64_t period;
    // Content cache: refuse a size of 0 or over the budget, and evict down after inserts.
    bool budget_on_insert;
  };

  LruCache(Options options, std::function<void(const Value&)> on_evict)
      : budget_(options.budget), options_(options), on_evict_(std::move(on_evict)) {}

  // A hit becomes the most recent.
  Node* find(const Key& key) {
    auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    // Splicing relinks the node without moving it in memory, so the iterator stored in map_ stays
    // valid.
    list_.splice(list_.begin(), list_, it->second);
    it->second->last_use = frame_;
    return &*it->second;
  }
  // Leaves order and last_use alone, so looking at an entry this way does not keep it alive.
  Node* peek(const Key& key) {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &*it->second;
  }

  void insert(const Key& key, Value value, uint64_t bytes, bool pinned) {
    // A refused insert returns before the old entry under this key is removed, so that entry
    // stays.
    if (options_.budget_on_insert && (bytes == 0 || bytes > budget_)) return;
    if (auto it = map_.find(key); it != map_.end()) evict(it->second);
    list_.push_front(Node{key, std::move(value), bytes, frame_, pinned});
    map_.emplace(key, list_.begin());
    total_ += bytes;
    if (pinned) {
      pinned_bytes_ += bytes;
      ++pinned_count_;
    }
    // The new node is at the front and fits the budget, so the walk from the tail never reaches
    // it. With a budget of 100 and entries of 30 and 60 (oldest), inserting 50 drops the 60 and
    // stops at 80.
    if (options_.budget_on_insert) evict_to_budget();
  }

  void pin(Node& node) {
    if (node.pinned) return;
    node.pinned = true;
    pinned_bytes_ += node.bytes;
    ++pinned_count_;
  }

  void unpin(const Key& key) {
    auto it = map_.find(key);
    if (it == map_.end() || !it->second->pinned) return;
    Node& node = *it->second;
    node.pinned = false;
    pinned_bytes_ -= node.bytes;
    --pinned_count_;
    // An entry that cannot fit by itself goes first; otherwise the walk would drop older entries
    // before reaching it.
    if (node.bytes > budget_) evict(it->second);
    evict_to_budget();
  }

  void evict(Iterator node) {
    // The callback runs while the node is still linked and counted.
    if (on_evict_) on_evict_(node->value);
    total_ -= node->bytes;
    if (node->pinned) {
      pinned_bytes_ -= node->bytes;
      --pinned_count_;
    }
    map_.erase(node->key);
    list_.erase(node);
  }

  void evict_to_budget() {
    for (auto it = list_.end(); it != list_.begin() && total_ - pinned_bytes_ > budget_;) {
      --it;
      if (it->pinned) continue;
      // The post-increment leaves the node before it is erased; the next --it then lands on its
      // newer neighbour.
      evict(it++);
    }
  }

  // Every node matching `pred`, pinned or not.
  template <typename Pred>
  void evict_if(Pred pred) {
    for (auto it = list_.begin(); it != list_.end();) {
      if (pred(*it)) evict(it++);
      else ++it;
    }
  }

  void age() {
    if (!options_.ageing) return;
    ++frame_;
    if (frame_ % options_.period != 0) return;
    for (auto it = list_.end(); it != list_.begin();) {
      --it;
      // Nodes further forward are at least as recent, so the walk can stop. With a limit of 10 at
      // frame 50, last_use 39 is evicted and 40 stays.
      if (frame_ - it->last_use <= options_.age_limit) break;
      if (it->pinned) continue;
      evict(it++);
    }
  }

  // Reports every entry through on_evict_, which plain destruction of the cache does not do.
  void clear() {
    while (!list_.empty()) evict(std::prev(list_.end()));
    frame_ = 0;
  }

  void set_budget(uint64_t bytes) {
    budget_ = bytes;
    evict_to_budget();
  }

  uint64_t budget() const { return budget_; }
  uint64_t total_bytes() const { return total_; }
  uint64_t pinned_bytes() const { return pinned_bytes_; }
  uint64_t pinned_count() const { return pinned_count_; }
  uint64_t size() const { return map_.size(); }
  uint64_t frame() const { return frame_; }
  List& nodes() { return list_; }

 private:
  uint64_t budget_;
  Options options_;
  std::function<void(const Value&)> on_evict_;
  List list_;
  absl::flat_hash_map<Key, Iterator> map_;
  uint64_t frame_ = 0;
  uint64_t total_ = 0;
  uint64_t pinned_bytes_ = 0;
  uint64_t pinned_count_ = 0;
};

}  // namespace corvane::gx
