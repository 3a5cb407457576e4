// Test skeleton source template: every source placeholder once.
#include "$ClassNameNoL$.h"
void $ClassName$::Bind()
{
    {
$ChildrenDefinitions$
$ChildrenNotifiations$
    }
}

$ChildrenNotificationMethods$
