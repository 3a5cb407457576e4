// The menu bar: a row of menu titles (LComboMenu), some given by the skin, the others made at run
// time from a template child "templateMenu", one per top-level menu of the bar's string table:
// labels from "MENU_LABEL.<n>", menus from the "CONTEXT_MENU" entries (each top-level entry with
// items is one title's menu). Titles survive a change of skin. The bar remembers the control
// that had the focus before its menus took it (the edit target) and gives it the focus back when
// an entry is activated; its popups ask the bar for the entries' states, which it passes on to
// the owner of the menu item updater it is given. From the keyboard, F10 and a lone Alt open the
// first title's menu (or close the open one), Alt with a letter the title of that mnemonic (the
// letter after "&", else the first letter).
#pragma once

#include <cstdint>
#include <vector>

#include "Device/ZIRurivarov/Controls/ComboMenu.h"

namespace HY {

class LMainMenu : public LControl, public IMenuBar {
public:
    // "MENU_LABEL.<n>" with n from 0 below this is a label; anything else is ignored.
    static constexpr uint32_t kMaxMenuLabels = 256;

    explicit LMainMenu(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    uint32_t GetSubMenuCount() const;
    // The index-th title (counting only titles, in child order); empty out of range.
    RCPtr<LComboMenu> GetSubMenu(uint32_t index) const;
    RCPtr<LMenuDescriptor> GetSubMenuDescriptor(uint32_t index) const;
    // E_INVALIDARG out of range; else the title's popup's SetMenuDescriptor.
    HRESULT SetSubMenuDescriptor(uint32_t index, const RCPtr<LMenuDescriptor>& descriptor);
    // The name of the index-th run-time title; empty out of range.
    WideString GetSubMenuName(uint32_t index) const;
    // E_INVALIDARG for a name a child already has, E_FAIL without a template; else a new title
    // at the end, after the one before it. 0.
    HRESULT AddSubMenu(const WideString& name);
    // Inserts before the run-time title at index (at the end for the count): the index counted
    // from the first run-time title; E_INVALIDARG past the end or for a name already taken.
    int32_t InsertSubMenu(uint32_t index, const WideString& name, const WideString& label,
                          const RCPtr<LMenuDescriptor>& descriptor);
    // True when it was already that updater.
    bool SetMenuItemUpdater(const RCPtr<LMenuItemUpdater>& updater);
    uint32_t GetFixedMenuCount() const { return fixedMenuCount_; }
    // The labels read from "MENU_LABEL.<n>" (empty where none was given).
    const std::vector<WideString>& GetLabels() const { return labels_; }

    // --- IMenuBar ----------------------------------------------------------------------------
    RCPtr<LControl> GetRememberedFocus() const override { return editTarget_; }
    void RememberFocus(const RCPtr<LControl>& focused) override { editTarget_ = focused; }

    // The title whose mnemonic is the character (case-insensitive); empty when none is.
    RCPtr<LComboMenu> FindTitleByMnemonic(char16_t character) const;
    // Opens the title's menu from the keyboard, its first entry marked; any other closes. E_FAIL
    // for no title or one that cannot open.
    HRESULT OpenFromKeyboard(const RCPtr<LComboMenu>& title);

    // --- LControl ---------------------------------------------------------------------------
    // The menu keys the window offers (see LRootWindow::IsMenuKey): F10 and the release of a
    // lone Alt open the first title's menu or close the open one, Alt+letter opens the title of
    // that mnemonic. 0 taken, else 1.
    HRESULT TranslateAccelerator(const RCPtr<LKeyParam>& key) override;
    // The remembered control when it is an edit target, else the parent's.
    RCPtr<LControl> GetEditTarget() override;
    void OnIdle() override;
    // Passed on to the owner of the menu item updater: 1 without one, E_FAIL when it has none.
    HRESULT UpdateMenuItem(const RCPtr<LMenuDescriptor>& menu, uint32_t index, const WideString& command,
                           LMenuItemInfo& info) override;
    HRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override;
    int32_t Initialize() override;
    HRESULT CreateChildFromTemplate(const RCPtr<LControl>& existing,
                                    const RCPtr<LControlDescriptor>& descriptor) override;
    HRESULT ReleaseInternalReferences() override;

private:
    void ReadLabels();
    // Offers every title's popup the window's receiver (a popup that has one keeps it).
    void OfferReceivers();

    RCPtr<LControl> editTarget_;
    RCPtr<LControlDescriptor> templateDescriptor_;
    RCPtr<LMenuItemUpdater> itemUpdater_;
    uint32_t fixedMenuCount_ = 0;
    bool templateFound_ = false;
    std::vector<WideString> labels_;
};

} // namespace HY
