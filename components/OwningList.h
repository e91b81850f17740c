#pragma once
// An owning list of objects on a chart (its series, its tools). What Clear
// and Delete remove goes to OnDispose when that is set (the chart keeps it
// alive while it is handling an event), else it is freed at once.
#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

template <typename Item>
class TOwningList {
public:
    template <typename T>
    T* Add(std::unique_ptr<T> item)
    {
        T* raw = item.get();
        items_.push_back(std::move(item));
        return raw;
    }
    // Takes the item out of the list and hands it over; null when absent.
    std::unique_ptr<Item> Extract(const Item* item)
    {
        const int i = IndexOf(item);
        if (i < 0)
            return nullptr;
        std::unique_ptr<Item> owned = std::move(items_[size_t(i)]);
        items_.erase(items_.begin() + i);
        return owned;
    }
    // False when the item is not in the list.
    bool Delete(const Item* item)
    {
        std::unique_ptr<Item> owned = Extract(item);
        if (!owned)
            return false;
        Dispose(std::move(owned));
        return true;
    }
    void Clear()
    {
        std::vector<std::unique_ptr<Item>> items = std::move(items_);
        items_.clear();
        for (auto& p : items)
            Dispose(std::move(p));
    }
    int IndexOf(const Item* item) const
    {
        const auto it = std::find_if(items_.begin(), items_.end(), [item](const auto& p) { return p.get() == item; });
        return it == items_.end() ? -1 : int(it - items_.begin());
    }
    int Count() const { return int(items_.size()); }
    bool Empty() const { return items_.empty(); }
    Item* operator[](int i) const { return items_[size_t(i)].get(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    std::function<void(std::unique_ptr<Item>)> OnDispose;

protected:
    void Dispose(std::unique_ptr<Item> item)
    {
        if (OnDispose)
            OnDispose(std::move(item));
    }

    std::vector<std::unique_ptr<Item>> items_;
};

// Moves item from the list of its old chart to that of the new one (found
// by list), which then owns it; an item no list owned only changes chart.
// Moved to no chart, the item is deleted from its old chart's list, which
// keeps it alive while that chart handles an event.
template <typename Item, typename Chart, typename ListOf>
void MoveToChart(Item* item, Chart*& field, Chart* to, ListOf list)
{
    if (to == field)
        return;
    Chart* from = std::exchange(field, to);
    if (!from)
        return;
    if (!to) {
        list(*from).Delete(item);
        return;
    }
    std::unique_ptr<Item> owned = list(*from).Extract(item);
    if (owned && list(*to).IndexOf(item) < 0)
        list(*to).Add(std::move(owned));
}
