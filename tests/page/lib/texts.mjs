// The texts the page script must show, per locale key.
export const joinLabels = {
  ko: "초대 링크로 입장",
  ja: "リンクで参加",
  "zh-CN": "通过链接加入",
  "zh-TW": "用連結加入",
  en: "Join by link",
};

// Picker and end-message rows: 0 title, 1 channel caption, 2 connect, 3 hint /
// "format", 4 other failures, 5 "channel".
export const labels = {
  ko: [
    "Windows 기본 녹음 장치",
    "입력 채널",
    "연결",
    "오디오 인터페이스를 Windows 기본 입력으로 지정하고 48 kHz로 설정해 주세요.",
    "입력 장치를 확인하고 다시 연결해 주세요.",
    "이 장치에 없는 채널이에요. 다른 채널을 선택해 주세요.",
  ],
  en: [
    "Windows default recording device",
    "Input channel",
    "Connect",
    "Set the interface as the default Windows input at 48 kHz.",
    "Check the input device and reconnect.",
    "Channel unavailable. Select another channel.",
  ],
  ja: [
    "Windowsの既定の録音機器",
    "入力チャンネル",
    "接続",
    "機器をWindowsの既定入力にして48 kHzに設定してください。",
    "入力機器を確認し再接続してください。",
    "使用できないチャンネルです。選び直してください。",
  ],
  "zh-CN": [
    "Windows 默认录音设备",
    "输入通道",
    "连接",
    "请将音频接口设为 Windows 默认输入并设置为 48 kHz。",
    "检查输入设备后重新连接。",
    "通道不可用，请选择其他通道。",
  ],
  "zh-TW": [
    "Windows 預設錄音裝置",
    "輸入聲道",
    "連接",
    "請將音訊介面設為 Windows 預設輸入並設定為 48 kHz。",
    "檢查輸入裝置後重新連接。",
    "聲道無法使用，請選取其他聲道。",
  ],
};

// On Linux the title (0) and the "format" message (3) name the system's sound
// settings; the other rows are the same as on Windows.
const linuxOwn = {
  ko: ["시스템 기본 녹음 장치",
       "오디오 인터페이스를 사운드 설정의 기본 입력으로 지정하고 48 kHz로 설정해 주세요."],
  en: ["System default recording device",
       "Set the interface as the default input in the sound settings at 48 kHz."],
  ja: ["システムの既定の録音機器", "機器をサウンド設定の既定入力にして48 kHzに設定してください。"],
  "zh-CN": ["系统默认录音设备", "请在声音设置中将音频接口设为默认输入并设置为 48 kHz。"],
  "zh-TW": ["系統預設錄音裝置", "請在音效設定中將音訊介面設為預設輸入並設定為 48 kHz。"],
};
export const linuxLabels = Object.fromEntries(Object.entries(labels).map(([locale, rows]) =>
  [locale, [linuxOwn[locale][0], rows[1], rows[2], linuxOwn[locale][1], rows[4], rows[5]]]));
