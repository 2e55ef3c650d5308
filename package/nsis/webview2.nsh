; The WebView2 Runtime, without which Tonewick cannot start: the installer
; looks for the Evergreen runtime where Microsoft's installers register it, and
; when it is missing runs the bootstrapper the build carries (BOOTSTRAPPER) or
; tells the user where to get it. It installs Tonewick either way. What it found
; and did goes to install.log in the install folder (and to the details list; in UTF-16),
; so a silent install can be checked afterwards.
;
; Read as UTF-8: the notice is in the user's language, the five of Tonewick's
; own notices (Korean, Japanese, Chinese in both scripts, English); the pages
; around it are the installer's, in English.

!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
!define WEBVIEW2_SETUP "MicrosoftEdgeWebview2Setup.exe"

!define WEBVIEW2_MISSING_EN "Tonewick needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer. Tonewick is installed all the same and starts once the runtime is there.$\r$\n$\r$\nDownload the runtime from:$\r$\n${WEBVIEW2_DOWNLOAD}$\r$\n$\r$\nOpen the download page now?"
!define WEBVIEW2_MISSING_KO "Tonewick에는 Microsoft Edge WebView2 Runtime이 필요하지만 이 컴퓨터에 설치되어 있지 않아요. Tonewick은 그대로 설치되고, 런타임을 설치하면 시작할 수 있어요.$\r$\n$\r$\n런타임 다운로드:$\r$\n${WEBVIEW2_DOWNLOAD}$\r$\n$\r$\n지금 다운로드 페이지를 열까요?"
!define WEBVIEW2_MISSING_JA "Tonewickには Microsoft Edge WebView2 Runtime が必要ですが、このコンピューターにはインストールされていません。Tonewickはこのままインストールされ、ランタイムをインストールすると起動できます。$\r$\n$\r$\nランタイムのダウンロード:$\r$\n${WEBVIEW2_DOWNLOAD}$\r$\n$\r$\n今すぐダウンロードページを開きますか?"
!define WEBVIEW2_MISSING_ZH_HANT "Tonewick 需要 Microsoft Edge WebView2 Runtime，但這部電腦尚未安裝。Tonewick 仍會安裝，安裝執行階段後即可啟動。$\r$\n$\r$\n下載執行階段：$\r$\n${WEBVIEW2_DOWNLOAD}$\r$\n$\r$\n要立即開啟下載頁面嗎？"
!define WEBVIEW2_MISSING_ZH_HANS "Tonewick 需要 Microsoft Edge WebView2 Runtime，但这台电脑尚未安装。Tonewick 仍会安装，安装运行时后即可启动。$\r$\n$\r$\n下载运行时：$\r$\n${WEBVIEW2_DOWNLOAD}$\r$\n$\r$\n要立即打开下载页面吗？"

; One line to the details list and to install.log (open as $9).
!macro WEBVIEW2_LOG text
  DetailPrint "${text}"
  FileWriteUTF16LE $9 "${text}$\r$\n"
!macroend

; $R0: the installed runtime's version, "" when there is none (no value, an
; empty one, or 0.0.0.0, which an uninstalled runtime leaves behind); $R1:
; where it was found.
Function webview2Version
  ; The 64-bit view, in which the 32-bit one is WOW6432Node, as documented.
  SetRegView 64
  StrCpy $R1 "for every user"
  ReadRegStr $R0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${If} $R0 == ""
  ${OrIf} $R0 == "0.0.0.0"
    StrCpy $R1 "for this user"
    ReadRegStr $R0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  SetRegView default
  ${If} $R0 == "0.0.0.0"
    StrCpy $R0 ""
  ${EndIf}
FunctionEnd

; $R2: the notice in the user's interface language.
Function webview2MissingText
  System::Call "kernel32::GetUserDefaultUILanguage() i .R3"
  ; A LANGID is 16 bits: the rest of the register is not the call's.
  IntOp $R3 $R3 & 0xFFFF
  IntOp $R4 $R3 & 0x3FF
  StrCpy $R2 "${WEBVIEW2_MISSING_EN}"
  ${If} $R4 = 0x12
    StrCpy $R2 "${WEBVIEW2_MISSING_KO}"
  ${ElseIf} $R4 = 0x11
    StrCpy $R2 "${WEBVIEW2_MISSING_JA}"
  ${ElseIf} $R4 = 0x04
    ; zh-TW, zh-HK, zh-MO and zh-Hant write Traditional Chinese.
    ${If} $R3 = 0x0404
    ${OrIf} $R3 = 0x0C04
    ${OrIf} $R3 = 0x1404
    ${OrIf} $R3 = 0x7C04
      StrCpy $R2 "${WEBVIEW2_MISSING_ZH_HANT}"
    ${Else}
      StrCpy $R2 "${WEBVIEW2_MISSING_ZH_HANS}"
    ${EndIf}
  ${EndIf}
FunctionEnd

; Looks for the runtime once Tonewick is in place, and writes install.log.
Function webview2Check
  FileOpen $9 "$INSTDIR\install.log" w
  ; UTF-16 with its byte order mark, as Notepad reads it: the folder may be
  ; named in any script.
  FileWriteWord $9 0xFEFF
  FileWriteUTF16LE $9 "Tonewick ${VERSION} installed into $INSTDIR$\r$\n"
  Call webview2Version
  ${If} $R0 != ""
    !insertmacro WEBVIEW2_LOG "WebView2 Runtime: version $R0 is installed ($R1)"
    Goto done
  ${EndIf}
!if "${BOOTSTRAPPER}" != ""
  !insertmacro WEBVIEW2_LOG "WebView2 Runtime: not installed; running its bootstrapper, for this user"
  InitPluginsDir
  File "/oname=$PLUGINSDIR\${WEBVIEW2_SETUP}" "${BOOTSTRAPPER}"
  ClearErrors
  ExecWait '"$PLUGINSDIR\${WEBVIEW2_SETUP}" /silent /install' $R5
  ${If} ${Errors}
    StrCpy $R5 "an error: it could not be started"
  ${EndIf}
  Delete "$PLUGINSDIR\${WEBVIEW2_SETUP}"
  Call webview2Version
  ${If} $R0 != ""
    !insertmacro WEBVIEW2_LOG "WebView2 Runtime: version $R0 is installed ($R1), by its bootstrapper"
    Goto done
  ${EndIf}
  !insertmacro WEBVIEW2_LOG "WebView2 Runtime: its bootstrapper ended with $R5; the runtime is still not installed"
!endif
  !insertmacro WEBVIEW2_LOG "WebView2 Runtime: not installed. Tonewick needs it: ${WEBVIEW2_DOWNLOAD}"
  Call webview2MissingText
  MessageBox MB_YESNO|MB_ICONEXCLAMATION "$R2" /SD IDNO IDNO done
  ExecShell "open" "${WEBVIEW2_DOWNLOAD}"
  !insertmacro WEBVIEW2_LOG "WebView2 Runtime: the download page was opened"
  done:
  FileClose $9
FunctionEnd
