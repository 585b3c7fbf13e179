#pragma once
// The object type of the program's JSON: members stay in the order they were added (files are
// written back as they were read), and a lookup does not walk the members. Small objects are
// searched in place; from kIndexFrom members on, a hash table of member positions sits beside the
// ordered storage, so parsing or editing an object of many thousand members (a big
// ~/.claude.json) stays linear. The interface is the one nlohmann's basic_json expects of its
// object type, with the same behaviour as nlohmann::ordered_map: equal keys keep the first
// position, erasing keeps the order of the rest, and equality compares members in order.
// Keys come from outside (service answers, request bodies, other programs' files), so the index
// hashes them with a key secret to this process: no one can choose keys that pile into one probe
// run and make a parse quadratic.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace dure {

// SipHash of the text under a random key drawn once per process.
uint64_t json_key_hash(std::string_view key) noexcept;

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class IndexedOrderedMap : private std::vector<std::pair<const Key, T>, Allocator> {
  using Container = std::vector<std::pair<const Key, T>, Allocator>;

 public:
  using key_type = Key;
  using mapped_type = T;
  using value_type = typename Container::value_type;
  using size_type = typename Container::size_type;
  using difference_type = typename Container::difference_type;
  using allocator_type = typename Container::allocator_type;
  using reference = typename Container::reference;
  using const_reference = typename Container::const_reference;
  using pointer = typename Container::pointer;
  using const_pointer = typename Container::const_pointer;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using reverse_iterator = typename Container::reverse_iterator;
  using const_reverse_iterator = typename Container::const_reverse_iterator;
  using key_compare = std::equal_to<>;

  // Below this many members a search in place is faster than hashing and costs no memory.
  static constexpr size_type kIndexFrom = 16;

  IndexedOrderedMap() noexcept(noexcept(Container())) : Container{} {}
  explicit IndexedOrderedMap(const Allocator& alloc) noexcept(noexcept(Container(alloc)))
      : Container{alloc} {}
  template <class It>
  IndexedOrderedMap(It first, It last, const Allocator& alloc = Allocator()) : Container{alloc} {
    insert(first, last);
  }
  IndexedOrderedMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator())
      : Container{alloc} {
    insert(init.begin(), init.end());
  }

  using Container::begin;
  using Container::cbegin;
  using Container::cend;
  using Container::crbegin;
  using Container::crend;
  using Container::empty;
  using Container::end;
  using Container::get_allocator;
  using Container::max_size;
  using Container::rbegin;
  using Container::rend;
  using Container::size;

  void clear() noexcept {
    Container::clear();
    slots_.clear();
  }

  void swap(IndexedOrderedMap& other) noexcept {
    Container::swap(other);
    slots_.swap(other.slots_);
  }

  template <class K>
  iterator find(const K& key) {
    return begin() + static_cast<difference_type>(position(key));
  }
  template <class K>
  const_iterator find(const K& key) const {
    return begin() + static_cast<difference_type>(position(key));
  }

  template <class K>
  size_type count(const K& key) const {
    return position(key) == size() ? 0 : 1;
  }

  template <class K>
  std::pair<iterator, bool> emplace(K&& key, T&& value) {
    size_type at = position(key);
    if (at != size()) return {begin() + static_cast<difference_type>(at), false};
    Container::emplace_back(std::forward<K>(key), std::move(value));
    note_added();
    return {std::prev(end()), true};
  }

  template <class K>
  T& operator[](K&& key) {
    return emplace(std::forward<K>(key), T{}).first->second;
  }
  template <class K>
  const T& operator[](const K& key) const {
    return at(key);
  }

  template <class K>
  T& at(const K& key) {
    size_type at = position(key);
    if (at == size()) throw std::out_of_range("key not found");
    return Container::operator[](at).second;
  }
  template <class K>
  const T& at(const K& key) const {
    size_type at = position(key);
    if (at == size()) throw std::out_of_range("key not found");
    return Container::operator[](at).second;
  }

  std::pair<iterator, bool> insert(value_type&& value) {
    return emplace(value.first, std::move(value.second));
  }
  std::pair<iterator, bool> insert(const value_type& value) {
    size_type at = position(value.first);
    if (at != size()) return {begin() + static_cast<difference_type>(at), false};
    Container::push_back(value);
    note_added();
    return {std::prev(end()), true};
  }
  template <
      class InputIt,
      class = std::enable_if_t<std::is_convertible_v<
          typename std::iterator_traits<InputIt>::iterator_category, std::input_iterator_tag>>>
  void insert(InputIt first, InputIt last) {
    for (auto it = first; it != last; ++it) insert(*it);
  }

  template <class K, class = std::enable_if_t<!std::is_convertible_v<const K&, const_iterator>>>
  size_type erase(const K& key) {
    size_type at = position(key);
    if (at == size()) return 0;
    erase(begin() + static_cast<difference_type>(at));
    return 1;
  }
  iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(const_iterator pos) { return erase(begin() + (pos - cbegin())); }
  iterator erase(iterator first, iterator last) {
    if (first == last) return first;
    const difference_type gone = std::distance(first, last);
    const difference_type offset = std::distance(begin(), first);
    // Keys are const, so the members after the gap are rebuilt in place one by one.
    for (auto it = first; std::next(it, gone) != end(); ++it) {
      it->~value_type();
      new (&*it) value_type{std::move(*std::next(it, gone))};
    }
    Container::resize(size() - static_cast<size_type>(gone));
    rebuild_index();
    return begin() + offset;
  }

  // The most slots a lookup of a present member walks (0 while the object is searched in place).
  // Tells how well the index spreads the keys it was given.
  size_type longest_probe() const {
    size_type longest = 0;
    if (slots_.empty()) return longest;
    const size_t mask = slots_.size() - 1;
    for (size_t s = 0; s < slots_.size(); ++s) {
      if (slots_[s] == 0) continue;
      const size_t home = hash(std::string_view(Container::operator[](slots_[s] - 1).first)) & mask;
      longest = std::max<size_type>(longest, ((s - home) & mask) + 1);
    }
    return longest;
  }

  friend bool operator==(const IndexedOrderedMap& a, const IndexedOrderedMap& b) {
    return static_cast<const Container&>(a) == static_cast<const Container&>(b);
  }
  friend auto operator<=>(const IndexedOrderedMap& a, const IndexedOrderedMap& b) {
    return static_cast<const Container&>(a) <=> static_cast<const Container&>(b);
  }

 private:
  template <class K>
  static std::string_view view(const K& key) {
    return std::string_view(key);
  }
  static size_t hash(std::string_view key) { return static_cast<size_t>(json_key_hash(key)); }

  // The position of a key's member, or size() when there is none.
  template <class K>
  size_type position(const K& key) const {
    const std::string_view wanted = view(key);
    if (slots_.empty()) {
      for (size_type i = 0; i < size(); ++i)
        if (std::string_view(Container::operator[](i).first) == wanted) return i;
      return size();
    }
    const size_t mask = slots_.size() - 1;
    for (size_t s = hash(wanted) & mask;; s = (s + 1) & mask) {
      const uint32_t slot = slots_[s];
      if (slot == 0) return size();
      if (std::string_view(Container::operator[](slot - 1).first) == wanted) return slot - 1;
    }
  }

  // After a member was appended: index it, growing the table to keep it at most half full.
  void note_added() {
    if (size() < kIndexFrom) return;
    if (slots_.empty() || size() * 2 > slots_.size()) {
      rebuild_index();
      return;
    }
    place(size() - 1);
  }

  void place(size_type at) {
    const size_t mask = slots_.size() - 1;
    size_t s = hash(std::string_view(Container::operator[](at).first)) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = static_cast<uint32_t>(at + 1);
  }

  void rebuild_index() {
    slots_.clear();
    if (size() < kIndexFrom) {
      slots_.shrink_to_fit();
      return;
    }
    size_t capacity = 64;
    while (capacity < size() * 4) capacity *= 2;
    slots_.assign(capacity, 0);
    for (size_type i = 0; i < size(); ++i) place(i);
  }

  // Member positions plus one (0: free), by open addressing; empty while the object is small.
  std::vector<uint32_t> slots_;
};

}  // namespace dure
