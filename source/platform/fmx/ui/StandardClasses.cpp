/*
 * Hands the class descriptors of the standard controls, menus, dialogs, shapes, image list and
 * timer to the class registry in a single call, so that form streams can refer to them by name.
 * Nothing here runs at load time: a program has to call the function before it reads a form that
 * uses these classes.
 */
#include "platform/fmx/ui/StandardClasses.h"

#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/ui/ComboBox.h"
#include "platform/fmx/ui/Dialogs.h"
#include "platform/fmx/ui/Edit.h"
#include "platform/fmx/ui/Forms.h"
#include "platform/fmx/ui/Image.h"
#include "platform/fmx/ui/ImageList.h"
#include "platform/fmx/ui/Layouts.h"
#include "platform/fmx/ui/ListBox.h"
#include "platform/fmx/ui/Memo.h"
#include "platform/fmx/ui/Menus.h"
#include "platform/fmx/ui/NumberBox.h"
#include "platform/fmx/ui/ScrollBox.h"
#include "platform/fmx/ui/Shapes.h"
#include "platform/fmx/ui/StdCtrls.h"
#include "platform/fmx/ui/TabControl.h"
#include "platform/fmx/ui/Timer.h"
#include "platform/fmx/ui/TreeView.h"

namespace fmx {

// A new control needs its header included above and an entry in this list. The shared bases TShape
// and TTextControl are left out; their descendants such as TRectangle and TLabel are listed one by
// one.
void RegisterStandardClasses() {
    RegisterClasses(
        {&TButton::StaticClass(),       &TCheckBox::StaticClass(),   &TComboBox::StaticClass(),
         &TEdit::StaticClass(),         &TGroupBox::StaticClass(),   &TImage::StaticClass(),
         &TLabel::StaticClass(),        &TLayout::StaticClass(),     &TListBox::StaticClass(),
         &TMainMenu::StaticClass(),     &TMemo::StaticClass(),       &TMenuItem::StaticClass(),
         &TNumberBox::StaticClass(),    &TOpenDialog::StaticClass(), &TPanel::StaticClass(),
         &TSaveDialog::StaticClass(),   &TSplitter::StaticClass(),   &TTabControl::StaticClass(),
         &TTabItem::StaticClass(),      &TTimer::StaticClass(),      &TTreeView::StaticClass(),
         &TTreeViewItem::StaticClass(), &TRectangle::StaticClass(),  &TCircle::StaticClass(),
         &TPath::StaticClass(),         &TPlotGrid::StaticClass(),   &TShadowEffect::StaticClass(),
         &TScrollBar::StaticClass(),    &TScrollBox::StaticClass(),  &TImageList::StaticClass()});
}

} // namespace fmx
