// The banned-word lists built in, in one place: the default banned.json the administrator
// edits (banned_routes.cpp) and the words the AI writing prompts tell the model to avoid
// (writing/prompts.cpp) are both read from here; the pages' own copy is checked against it.
#pragma once

namespace veltra::svc::banned {

// The pages' built-in lists. `general` is a plain list of words, so the general groups travel
// in `groups` beside it, with their category; the reply's `general` holds their words too.
inline constexpr const char* kBuiltinLists = R"({
  "general": [],
  "groups": [
    {"cat": 0, "name": "极限词", "ws": ["最好", "最佳", "第一", "顶级", "极致", "最便宜", "最低价", "全网最低", "史上最", "国家级", "世界级", "销量冠军", "No.1", "TOP1", "独一无二", "绝无仅有", "前无古人"]},
    {"cat": 0, "name": "绝对化", "ws": ["百分之百", "绝对", "永久", "永远有效", "彻底", "根除", "万能", "全能", "100%"]},
    {"cat": 1, "name": "虚假承诺", "ws": ["包治", "包好", "根治", "治愈", "见效", "立竿见影", "无效退款", "退款保障", "稳赚", "保本", "躺赚", "零风险", "保收益"]},
    {"cat": 2, "name": "诱导互动", "ws": ["点赞", "关注", "扣1", "扣个1", "扣666", "评论区", "私信我", "加微信", "下单", "上链接"]}
  ],
  "platforms": {
    "douyin": {"label": "抖音", "groups": [
      {"cat": 1, "name": "抖音电商违禁", "ws": ["秒杀", "抢购", "原价", "划线价", "点击领券", "返现", "返红包", "抽奖", "中奖", "免费送", "抽奖送礼", "实物奖励"]},
      {"cat": 0, "name": "抖音医疗功效", "ws": ["减肥", "瘦身", "丰胸", "壮阳", "增高", "祛疤", "生发", "美白", "排毒", "内分泌", "消炎", "杀菌", "抗炎", "修复受损"]},
      {"cat": 2, "name": "抖音导流违禁", "ws": ["其他平台", "淘宝", "拼多多", "京东", "微信", "二维码", "扫码", "搜索", "抖音外", "站外"]}
    ]},
    "kuaishou": {"label": "快手", "groups": [
      {"cat": 1, "name": "快手电商违禁", "ws": ["老铁价", "跳楼价", "清仓", "亏本", "破产价", "倒闭", "拆迁", "违约金", "假一赔十", "祖传", "宫廷秘方", "军需", "专供"]},
      {"cat": 0, "name": "快手功效违禁", "ws": ["补肾", "壮阳", "早泄", "阳痿", "痛风", "三高", "降血压", "降血糖", "糖尿病", "血栓", "湿气", "宫寒", "暖宫"]},
      {"cat": 2, "name": "快手导流违禁", "ws": ["私信", "主页", "微信", "直播间外", "链接在", "下单在", "老铁们", "家人们", "双击", "666"]}
    ]},
    "xhs": {"label": "小红书", "groups": [
      {"cat": 1, "name": "小红书营销违禁", "ws": ["代购", "拼单", "接单", "私聊", "优惠价", "粉丝价", "内部价", "渠道货", "原单", "尾单", "复刻", "平替"]},
      {"cat": 0, "name": "小红书功效违禁", "ws": ["美白", "祛斑", "抗衰", "抗老", "去皱", "瘦脸", "脱毛", "生发", "乌发", "丰胸", "瘦腿", "去黑头", "刷酸换肤"]},
      {"cat": 2, "name": "小红书导流违禁", "ws": ["加V", "加微", "VX", "威信", "私我", "私信", "看主页", "置顶", "戳我", "淘宝店", "天猫", "京东"]}
    ]},
    "sph": {"label": "视频号", "groups": [
      {"cat": 1, "name": "视频号电商违禁", "ws": ["秒杀", "抢购", "原价", "划线价", "点击领券", "返现", "返红包", "抽奖", "中奖", "免费送", "实物奖励"]},
      {"cat": 0, "name": "视频号功效违禁", "ws": ["美白", "祛斑", "抗衰", "抗老", "祛痘", "丰胸", "减肥", "瘦身", "生发", "壮阳"]},
      {"cat": 2, "name": "视频号导流违禁", "ws": ["微信", "加微", "加V", "VX", "二维码", "扫码", "公众号", "小程序", "主页", "私信", "其他平台", "淘宝", "拼多多", "京东", "抖音", "搜索"]}
    ]}
  }
})";

}  // namespace veltra::svc::banned
