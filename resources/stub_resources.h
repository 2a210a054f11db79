/* The stub's resources: the ids the resource script gives them and the code loads them by,
   and the names under which the stub writes the two files it carries. Plain preprocessor
   definitions, so that the resource compiler reads them too. */
#ifndef SFX_STUB_RESOURCES_H
#define SFX_STUB_RESOURCES_H

#define SFX_ICON_ID 1
#define SFX_ANIMATION_ID 129    /* "AVI", the progress window's clip */
#define SFX_INSTUI_FILE_ID 2000 /* "FILE" */
#define SFX_INSTUI_FILE_NAME L"instui.dll"
#define SFX_PROMO_TOOL_FILE_ID 2001 /* "FILE" */
#define SFX_PROMO_TOOL_FILE_NAME L"qelPromoTool.exe"

#endif
