// The texts the page script must show, per locale key.
export const joinLabels = {
  ko: "초대 링크로 입장",
  ja: "リンクで参加",
  "zh-CN": "通过链接加入",
  "zh-TW": "用連結加入",
  en: "Join by link",
};

// Picker and end-message rows: 0 title, 1 channel caption, 2 connect, 3 hint of
// the default device's picker, 4 other failures, 5 "channel", 6 "privacy", 7
// device caption, 8 the default's mark, 9 "format", 10 hint of the device picker.
export const labels = {
  ko: [
    "Windows 기본 녹음 장치",
    "입력 채널",
    "연결",
    "오디오 인터페이스를 Windows 기본 입력으로 지정해 주세요.",
    "입력 장치를 확인하고 다시 연결해 주세요.",
    "이 장치에 없는 채널이에요. 다른 채널을 선택해 주세요.",
    "Windows가 마이크 사용을 막고 있어요. 설정 > 개인 정보 > 마이크에서 \"데스크톱 앱이 마이크에 액세스하도록 허용\"을 켠 뒤 다시 연결해 주세요.",
    "녹음 장치",
    " (기본)",
    "이 장치의 형식은 쓸 수 없어요. 다른 장치를 선택해 주세요.",
    "악기를 연결한 오디오 인터페이스와 입력 채널을 선택해 주세요.",
  ],
  en: [
    "Windows default recording device",
    "Input channel",
    "Connect",
    "Set the interface as the default Windows input.",
    "Check the input device and reconnect.",
    "Channel unavailable. Select another channel.",
    "Windows is blocking the microphone. Turn on Settings > Privacy > Microphone > \"Let desktop apps access your microphone\", then reconnect.",
    "Recording device",
    " (default)",
    "This device's format cannot be used. Select another device.",
    "Select the interface your instrument is plugged into and its input channel.",
  ],
  ja: [
    "Windowsの既定の録音機器",
    "入力チャンネル",
    "接続",
    "機器をWindowsの既定入力にしてください。",
    "入力機器を確認し再接続してください。",
    "使用できないチャンネルです。選び直してください。",
    "Windowsがマイクをブロックしています。設定 > プライバシー > マイクで「デスクトップ アプリがマイクにアクセスできるようにする」をオンにしてから再接続してください。",
    "録音機器",
    "（既定）",
    "この機器の形式は使用できません。別の機器を選んでください。",
    "楽器をつないだ機器と入力チャンネルを選んでください。",
  ],
  "zh-CN": [
    "Windows 默认录音设备",
    "输入通道",
    "连接",
    "请将音频接口设为 Windows 默认输入。",
    "检查输入设备后重新连接。",
    "通道不可用，请选择其他通道。",
    "Windows 阻止了麦克风。请在“设置 > 隐私 > 麦克风”中打开“允许桌面应用访问你的麦克风”，然后重新连接。",
    "录音设备",
    "（默认）",
    "无法使用此设备的格式，请选择其他设备。",
    "请选择连接乐器的音频接口及其输入通道。",
  ],
  "zh-TW": [
    "Windows 預設錄音裝置",
    "輸入聲道",
    "連接",
    "請將音訊介面設為 Windows 預設輸入。",
    "檢查輸入裝置後重新連接。",
    "聲道無法使用，請選取其他聲道。",
    "Windows 封鎖了麥克風。請在「設定 > 隱私權 > 麥克風」中開啟「允許桌面應用程式存取您的麥克風」，然後重新連接。",
    "錄音裝置",
    "（預設）",
    "無法使用此裝置的格式，請選取其他裝置。",
    "請選取連接樂器的音訊介面及其輸入聲道。",
  ],
};

// On Linux the title (0) and the default device's hint (3) name the system's
// sound settings; the other rows are the same as on Windows.
const linuxOwn = {
  ko: ["시스템 기본 녹음 장치",
       "오디오 인터페이스를 사운드 설정의 기본 입력으로 지정해 주세요."],
  en: ["System default recording device",
       "Set the interface as the default input in the sound settings."],
  ja: ["システムの既定の録音機器", "機器をサウンド設定の既定入力にしてください。"],
  "zh-CN": ["系统默认录音设备", "请在声音设置中将音频接口设为默认输入。"],
  "zh-TW": ["系統預設錄音裝置", "請在音效設定中將音訊介面設為預設輸入。"],
};
export const linuxLabels = Object.fromEntries(Object.entries(labels).map(([locale, rows]) =>
  [locale, [linuxOwn[locale][0], rows[1], rows[2], linuxOwn[locale][1], ...rows.slice(4)]]));

// The notice over the page while the session's device is unplugged.
export const inputNotices = {
  ko: "인터페이스 연결이 끊겼어요. 다시 꽂아 주세요.",
  en: "Interface disconnected: plug it back in",
  ja: "インターフェースが外れました。もう一度つないでください。",
  "zh-CN": "音频接口已断开：请重新插上",
  "zh-TW": "音訊介面已中斷連線：請重新插上",
};
