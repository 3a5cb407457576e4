// Test skeleton header template: every header placeholder once.
#pragma once
#include "StubFramework.h"
#include "$BaseNameNoL$.h"
// $CLASSNAMENOLTOUPPER$ derives from $BaseNameNoL$
class $ClassName$ : public $BaseName$ {
public:
    void Bind();
private:
$ChildrenDeclarations$
$ChildrenNotificationDeclarations$
};
using $ClassNameNoL$RCPtr = RCPtr<$ClassName$>;
