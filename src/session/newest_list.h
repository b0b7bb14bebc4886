// A list that keeps only its newest entries: an append past the limit drops the oldest ones, and
// a drain takes everything in order. Not locked; its owner holds the lock.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

namespace session {

template <class T>
class NewestList {
 public:
  explicit NewestList(std::size_t limit) : limit_(limit) {}

  void append(T item) {
    items_.push_back(std::move(item));
    while (items_.size() > limit_) items_.pop_front();
  }

  std::vector<T> drain() {
    std::vector<T> out(std::make_move_iterator(items_.begin()),
                       std::make_move_iterator(items_.end()));
    items_.clear();
    return out;
  }

 private:
  std::size_t limit_;
  std::deque<T> items_;
};

}  // namespace session
