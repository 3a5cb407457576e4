#include "Device/ZIRurivarov/Controls/ListItems.h"

namespace HY {

RCPtr<LTaggableObject>& CreateStringItem(RCPtr<LTaggableObject>& out, const WideString& text)
{
    out = LStringItem::Create(text);
    return out;
}

RCPtr<LItemList>& CreateTaggableStringList(RCPtr<LItemList>& out, const IConstIterable<WideString>& strings)
{
    // Built aside, so that a failure midway leaves out as it was and releases
    // the partial list with its items.
    RCPtr<LItemList> list = LItemList::Create(0, 0);
    ConstArrayIterator<WideString> at;
    ConstArrayIterator<WideString> end;
    for (strings.Begin(at), strings.End(end); !(at == end); at.Next()) {
        RCPtr<LTaggableObject> item;
        list->Add(CreateStringItem(item, *at.Get()));
    }
    out = std::move(list);
    return out;
}

HRESULT IItemListSetter::SetItems(const IConstIterable<WideString>& strings)
{
    RCPtr<LItemList> list;
    CreateTaggableStringList(list, strings);
    return SetItems(list);
}

StringableText LTaggableConstWrapper::ToString() const
{
    return wrapped_ ? wrapped_->ToString() : StringableText();
}

} // namespace HY
