/* console/tpl-templates.js: the phrase-template library (view "templates"): category chips, a
   card per template with "载入到编辑器" and "预览", the built-in templates and the
   administrator's list from GET /api/templates, which replaces them when it holds any.
   Loading a template writes the editor's prefill and stores the template as the user's own
   script (source tpl) through Repo, then points the dock at it.
   Requires: TPKit, Repo, api, conShell, toast, dockPick, markPrefillPending, goEditor.
   Publishes: nothing. */
(function (root) {
  'use strict';

  var doc = root.document;
  var K = root.TPKit;
  var el = K.el;
  function $(id) { return doc.getElementById(id); }

  var CATS = [['all', '全部'], ['daihuo', '带货直播'], ['kaichang', '开场留人'], ['benchi', '本地生活'],
    ['yimei', '医美健康'], ['fangchan', '房产置业'], ['jiaoyu', '微课教育'], ['shunkou', '顺口溜']];

  // Each a script in the section format, about as long as its `words`, free of the built-in
  // banned words (the suite checks both).
  var BUILTIN = [
    { cat: 'daihuo', icon: '🛍', title: '秋季上新 · 通用带货稿', desc: '3分钟口播 · 产品介绍+促单', words: 476, text: [
      '【开场】',
      '欢迎刚进直播间的朋友，今天是我们秋季上新的专场，新款一共十二个，我一件一件穿给大家看。先说好，今天不催大家买，看明白了再决定。',
      '',
      '【产品介绍】',
      '先看我身上这件针织开衫，面料是羊毛混纺，摸起来软，贴身穿也不扎。颜色有燕麦、雾蓝和焦糖三种，我身上这件是燕麦色，白天出门配牛仔裤，晚上再围一条围巾就很有秋天的感觉。',
      '版型是微落肩，肩膀宽一点的朋友穿上也不显壮。长度到胯骨，刚好盖住小肚子，坐下来也不会往上跑。',
      '',
      '【细节展示】',
      '我把镜头拉近一点，大家看袖口，是双层罗纹收口，洗几次也不容易松。门襟是树脂钮，缝得很牢，我拽一下给大家看。',
      '',
      '【尺码建议】',
      '尺码有S到XL，我一米六五、一百零五斤，穿的是M码。平时穿L的朋友直接选L，想要宽松一点就往上拿一个码。',
      '',
      '【促单】',
      '今天上新，开衫到手一百二十九元，两件一起拍再减二十。库存按颜色备的，燕麦色剩得不多了。想要的朋友点下方小黄车，选好颜色和尺码，七天无理由退换，运费险也给大家配好了。',
      '',
      '【结尾】',
      '下一件我换给大家看的是同系列的半身裙，能和这件开衫凑成一套，想看搭配的朋友别走开。'
    ] },
    { cat: 'kaichang', icon: '👋', title: '新号首播开场留人', desc: '1分钟 · 欢迎+关注+预告', words: 128, text: [
      '【欢迎】',
      '哈喽，欢迎来到我开播的头一场！我是小林，今天刚开播，进来的每一位我都记着。',
      '',
      '【介绍】',
      '这个号以后主要分享居家好物，每样东西我都自己先用过一个月再推荐。',
      '',
      '【预告】',
      '今晚八点半会讲三样收纳神器，觉得有用的话点个小心心，记得常来坐坐。'
    ] },
    { cat: 'benchi', icon: '🏪', title: '本地生活 · 餐饮探店', desc: '2分钟 · 门店+菜品+优惠', words: 340, text: [
      '【开场】',
      '晚上好，今天我在城东老街这家开了八年的川菜馆，刚坐下，后厨的香味已经飘过来了。',
      '',
      '【门店】',
      '店面不大，一楼十张桌，二楼能订包间，八到十个人的家庭聚餐正合适。停车在门口右转的市民广场，前两个小时免费。',
      '',
      '【菜品】',
      '头一道上来的是招牌水煮鱼，用的是当天的草鱼，片得薄，下锅三十秒就捞，入口是嫩的。辣度可以选，怕辣的朋友跟服务员说微辣就行。',
      '第二道是干煸四季豆，煸得起皱，外面有一点焦香，配米饭特别下饭。',
      '还有一道我每次来都点的红糖糍粑，外脆里软，红糖是现熬的，不会腻。',
      '',
      '【优惠】',
      '直播间的团购套餐是四人餐，水煮鱼、干煸四季豆、回锅肉、两个素菜和糍粑，一共一百九十八元，周一到周日都能用，不用提前预约。',
      '',
      '【引导】',
      '想来吃的朋友点左下角的团购，买好以后到店出示券码就行。有什么想问的，在公屏打出来，我帮你问老板。'
    ] },
    { cat: 'yimei', icon: '💆', title: '医美轻科普口播', desc: '2分钟 · 痛点+方案+引导', words: 280, text: [
      '【痛点】',
      '很多朋友跟我说，换季的时候脸上干、起皮，上妆卡粉，用了很多面霜也不管用。今天花两分钟，跟大家聊聊这件事。',
      '',
      '【原因】',
      '换季皮肤干，常见的原因是角质层的水分留不住。洗脸水太烫、洁面用得太勤，都会让皮肤屏障变弱，越补越干。',
      '',
      '【方案】',
      '日常可以先做三件事：洗脸用温水，早上清水洗就够了；洁面之后一分钟内涂保湿，趁脸上还有点水汽；选含神经酰胺、透明质酸这类成分的保湿产品，先在耳后试用两天。',
      '如果已经出现泛红、刺痛，先停用刺激性的产品，情况持续的话，建议到正规医院的皮肤科看一看，别自己乱用药。',
      '',
      '【引导】',
      '今天说的这些，你觉得有用就收藏起来，换季的时候翻出来看看。'
    ] },
    { cat: 'fangchan', icon: '🏠', title: '房产带看 · 刚需三房', desc: '3分钟 · 户型+价格+卖点', words: 420, text: [
      '【开场】',
      '大家好，我现在在城北新区的和园小区，今天带大家看一套八十九平的三房，很适合头一回买房的小家庭。',
      '',
      '【位置】',
      '小区出门走五分钟是地铁四号线，坐六站到市中心。旁边有一所公立小学和一个社区医院，买菜去对面的农贸市场，大概十分钟。',
      '',
      '【户型】',
      '我们进门看，入户有一个小玄关，可以放鞋柜。客厅朝南，开间三米六，白天不用开灯。',
      '主卧也朝南，放得下一米八的床和一个双开门衣柜。次卧朝北，能做儿童房，另一个小房间可以做书房或者老人偶尔来住。',
      '厨房和卫生间都是明的，有窗户，通风没问题。这个户型南北通透，夏天开窗有穿堂风。',
      '',
      '【价格】',
      '这套在十二楼，总价一百六十八万，首付三成大概五十万出头，按现在的利率月供六千左右，具体以银行审批为准。',
      '',
      '【卖点】',
      '房子是两年前交付的，业主自住过，装修保养得好，家具家电可以留下，拎包就能住。',
      '',
      '【引导】',
      '想实地看的朋友，点屏幕下方的预约看房，留个方便的时间，我们安排顾问带你看。'
    ] },
    { cat: 'jiaoyu', icon: '📚', title: '微课逐字稿 · 时间管理', desc: '5分钟 · 知识点+案例+总结', words: 860, text: [
      '【导入】',
      '同学们好，欢迎来到今天的微课。先问大家一个问题：你是不是也有这种感觉，一天忙到晚，睡前一想，重要的事一件也没做？今天这节课，我们就来解决这个问题，学一个简单好用的时间管理方法。',
      '',
      '【知识点一：分清轻重缓急】',
      '这个方法叫四象限法。我们拿一张纸，画一个十字，把要做的事分成四类。',
      '左上角是重要又紧急的，比如明天要交的作业、快要截止的报名。',
      '右上角是重要但不紧急的，比如每天背单词、锻炼身体、准备下个月的考试。',
      '左下角是紧急但不重要的，比如突然来的消息、别人临时找你帮的小忙。',
      '右下角是不重要也不紧急的，比如刷短视频、漫无目的地逛购物网站。',
      '',
      '【知识点二：先做哪一类】',
      '很多人以为应该先做紧急的事，其实真正决定你进步快慢的，是右上角那一格：重要但不紧急。',
      '因为这一类事没人催，很容易被一拖再拖，等它变成紧急的时候，就只能熬夜赶工了。',
      '所以我的建议是，每天早上先拿出三十分钟，专门做右上角的事，哪怕只做一点点。',
      '',
      '【案例】',
      '我教过一个学生小周，他每天放学都在赶作业，周末补课，还总觉得时间不够。',
      '我让他记了三天的时间账，结果发现，他每天有将近两个小时花在右下角：刷手机、看视频。',
      '后来他做了一个调整：放学后先用二十分钟复习当天的课，这是重要不紧急的；作业放在七点到九点集中写；手机放在客厅，写完作业再拿。',
      '一个月以后，他告诉我，作业能在九点前写完，周末还多出了半天，可以去打球。',
      '',
      '【小练习】',
      '现在请大家拿出一张纸，花三分钟，把明天要做的事写下来，一件一件放进四个格子里。',
      '写完以后看一看，右上角有没有事情？如果一件也没有，想一想：有什么事情，坚持做一个学期，会让你变得不一样？把它写进去。',
      '',
      '【常见问题】',
      '有同学会问：老师，如果紧急的事太多，根本挤不出时间怎么办？',
      '这时候要看看左下角，那些紧急但不重要的事，能不能拒绝、能不能交给别人、能不能集中在一个时间段处理。比如消息不用每条都马上回，可以每隔一小时统一看一次。',
      '',
      '【总结】',
      '好，我们来回顾一下今天的内容。',
      '一，用四象限把事情分成四类。',
      '二，每天优先给重要不紧急的事留出固定时间。',
      '三，减少不重要也不紧急的事，把时间省下来。',
      '时间管理不是把自己排得满满的，而是把时间花在真正重要的地方。这周就试着用一用，下节课我们一起来聊聊你的变化。'
    ] },
    { cat: 'shunkou', icon: '🎵', title: '直播间暖场顺口溜', desc: '30秒 · 押韵洗脑', words: 80, text: [
      '【暖场】',
      '新来的朋友往里坐，好物今天特别多，',
      '一件一件慢慢说，不合心意别勉强也没错，',
      '喜欢就点小心心，看完再走不耽搁，',
      '主播嗓门亮又热，好物好价等你捉！'
    ] },
    { cat: 'daihuo', icon: '🧴', title: '护肤品带货 · 精华液', desc: '2分钟 · 成分+效果+对比', words: 390, text: [
      '【开场】',
      '晚上好，今天这一场只讲一个东西，就是我手里这瓶保湿精华，我自己用了快两个月，空瓶了三瓶。',
      '',
      '【成分】',
      '先看成分表，排在前面的是水、甘油、透明质酸钠，后面有神经酰胺和泛醇。简单说，透明质酸负责补水，神经酰胺帮皮肤把水锁住，泛醇能让皮肤舒服一点。不含香精和酒精，敏感肌的朋友也可以先在耳后试一试。',
      '',
      '【效果】',
      '我的皮肤是混干，以前下午两三点脸颊就紧绷。用了这瓶以后，早上洁面后滴两三滴，按压到吸收，再上面霜，到晚上卸妆脸都是润的。上妆也更服帖，不容易卡粉。',
      '',
      '【质地】',
      '大家看我挤一滴在手背上，是透明的水凝质地，推开很快就吸收，不黏手，夏天用也不闷。',
      '',
      '【对比】',
      '和我之前用的一款大牌精华比，保湿的感觉差不多，但这瓶三十毫升只要一百三十九元，一瓶能用一个半月，算下来每天三块钱左右。',
      '',
      '【促单】',
      '今天直播间拍一瓶送一支五毫升的同款小样，出门带着方便。想试的朋友点下方小黄车，先买一瓶用用看，觉得好再回来。'
    ] }
  ].map(function (t) { return { cat: t.cat, icon: t.icon, title: t.title, desc: t.desc, words: t.words, text: t.text.join('\n') }; });

  var _tpl = { list: BUILTIN, cat: 'all' };

  function str(v) { return typeof v === 'string' ? v : ''; }

  // The service's entries as the cards read them; one without a title or a text is no template.
  function fromService(list) {
    if (!Array.isArray(list)) return [];
    return list.filter(function (t) {
      return t && typeof t === 'object' && str(t.title).trim() && str(t.text).trim();
    }).map(function (t) {
      var w = Number(t.words);
      return { cat: str(t.cat), icon: str(t.icon), title: str(t.title).trim(), desc: str(t.desc),
        words: typeof t.words === 'number' && isFinite(w) && w >= 0 ? Math.round(w) : null, text: str(t.text) };
    });
  }

  function count(t) { return t.words !== null && t.words !== undefined ? t.words : t.text.length; }

  function drawChips() {
    var box = $('tplChips');
    box.textContent = '';
    CATS.forEach(function (c) {
      var b = el('button', c[0] === _tpl.cat ? 'on' : '', c[1]);
      b.type = 'button';
      b.setAttribute('data-cat', c[0]);
      b.addEventListener('click', function () { draw(c[0]); });
      box.appendChild(b);
    });
  }

  // draw(cat): the cards of one category ('all': every template); every text goes in as text.
  function draw(cat) {
    _tpl.cat = cat || 'all';
    drawChips();
    var grid = $('tplGrid');
    grid.textContent = '';
    _tpl.list.forEach(function (t) {
      if (_tpl.cat !== 'all' && t.cat !== _tpl.cat) return;
      var card = el('div', 'card tpl-card');
      var head = el('div', 'tpl-card-h');
      head.appendChild(el('span', 'tpl-ico', t.icon || '📝'));
      head.appendChild(el('b', 'tpl-t', t.title));
      card.appendChild(head);
      card.appendChild(el('p', 'tpl-d', (t.desc ? t.desc + ' · ' : '') + count(t) + '字'));
      var bar = el('div', 'tpl-bar');
      var load = el('button', 'btn pri sm', '载入到编辑器');
      load.type = 'button';
      load.setAttribute('data-tpl', 'load');
      load.addEventListener('click', function () { loadTpl(t); });
      var look = el('button', 'btn sm', '预览');
      look.type = 'button';
      look.setAttribute('data-tpl', 'preview');
      look.addEventListener('click', function () { preview(t); });
      bar.appendChild(load);
      bar.appendChild(look);
      card.appendChild(bar);
      grid.appendChild(card);
    });
  }

  // A card drawn from a list that has since been replaced names no template any more.
  function present(t) { return !!t && _tpl.list.indexOf(t) >= 0; }

  function loadTpl(t) {
    if (!present(t)) { root.toast('模板不存在'); return; }
    // The user's own copy from now on; a title another text holds gets its own title beside it.
    var saved = root.Repo.ingest(t.title, t.text, 'tpl', { silent: true });
    var title = saved.ok ? saved.title : t.title;
    K.session.set('tp_prefill_title', title);
    K.session.set('tp_prefill_text', t.text);
    root.markPrefillPending();
    root.dockPick(title);
    $('edHead').textContent = '编辑台词';
    root.location.hash = '#/editor';
    root.toast('已载入「' + t.title + '」并存入稿件库，可直接改');
  }

  function preview(t) {
    if (!present(t)) { root.toast('模板不存在'); return; }
    root.alert(t.title + '\n\n' + t.text);
  }

  function fetchList() {
    return root.api('/templates').then(function (r) {
      if (!r.ok || !r.body || r.body.ok !== true) return;
      var list = fromService(r.body.templates);
      if (!list.length) return;  // an empty list keeps the built-in one
      _tpl.list = list;
      if (doc.body.getAttribute('data-view') === 'templates') draw('all');
    });
  }

  var shell = root.conShell;
  shell.view('templates', { enter: function () { draw('all'); } });
  shell.on('listen', function () { $('tplBlank').addEventListener('click', function () { root.goEditor(); }); });
  shell.on('remote', fetchList);
})(typeof window !== 'undefined' ? window : globalThis);
