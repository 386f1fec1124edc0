-- 影视配置分类：整棵分类树，一条语句写入
INSERT INTO `{pre}type` (`type_id`, `type_name`, `type_en`, `type_pid`, `type_sort`, `type_mid`, `type_status`, `type_tpl`, `type_tpl_list`, `type_tpl_detail`, `type_tpl_play`, `type_tpl_down`, `type_extend`)
SELECT s.type_id, s.type_name, s.type_en, s.type_pid, s.type_sort, 1, 1, 'type.html', 'show.html', 'detail.html', 'play.html', 'down.html', '{"class":"","area":"","lang":"","year":"","star":"","director":"","state":"","version":""}'
FROM (
  -- 顶级分类
  SELECT 1 AS type_id, '电影' AS type_name, 'dianying' AS type_en, 0 AS type_pid, 1 AS type_sort
  UNION ALL SELECT 2, '连续剧', 'lianxuju', 0, 2
  UNION ALL SELECT 3, '综艺', 'zongyi', 0, 3
  UNION ALL SELECT 4, '动漫', 'dongman', 0, 4
  UNION ALL SELECT 20, '伦理片', 'lunlipian', 0, 5
  UNION ALL SELECT 38, '体育赛事', 'tiyusaishi', 0, 6
  UNION ALL SELECT 40, '影视解说', 'yingshijieshuo', 0, 7
  UNION ALL SELECT 41, '短剧', 'duanju', 0, 8
  UNION ALL SELECT 46, '预告片', 'yugaopian', 0, 9
  -- 电影
  UNION ALL SELECT 6, '动作片', 'dongzuopian', 1, 1
  UNION ALL SELECT 7, '喜剧片', 'xijupian', 1, 2
  UNION ALL SELECT 8, '爱情片', 'aiqingpian', 1, 3
  UNION ALL SELECT 9, '科幻片', 'kehuanpian', 1, 4
  UNION ALL SELECT 10, '恐怖片', 'kongbupian', 1, 5
  UNION ALL SELECT 11, '剧情片', 'juqingpian', 1, 6
  UNION ALL SELECT 12, '战争片', 'zhanzhengpian', 1, 7
  UNION ALL SELECT 21, '纪录片', 'jilupian', 1, 8
  UNION ALL SELECT 32, '悬疑片', 'xuanyipian', 1, 9
  UNION ALL SELECT 33, '动画片', 'donghuapian', 1, 10
  UNION ALL SELECT 34, '犯罪片', 'fanzuipian', 1, 11
  UNION ALL SELECT 35, '奇幻片', 'qihuanpian', 1, 12
  UNION ALL SELECT 36, '邵氏电影', 'shaoshidianying', 1, 13
  UNION ALL SELECT 60, 'Netflix电影', 'netflixdianying', 1, 14
  -- 连续剧
  UNION ALL SELECT 13, '国产剧', 'guochanju', 2, 1
  UNION ALL SELECT 14, '香港剧', 'xianggangju', 2, 2
  UNION ALL SELECT 15, '台湾剧', 'taiwanju', 2, 3
  UNION ALL SELECT 16, '美国剧', 'meiguoju', 2, 4
  UNION ALL SELECT 22, '韩国剧', 'hanguoju', 2, 5
  UNION ALL SELECT 23, '日本剧', 'ribenju', 2, 6
  UNION ALL SELECT 24, '海外剧', 'haiwaiju', 2, 7
  UNION ALL SELECT 37, '泰剧', 'taiju', 2, 8
  UNION ALL SELECT 61, 'Netflix自制剧', 'netflixzizhiju', 2, 9
  -- 综艺
  UNION ALL SELECT 25, '大陆综艺', 'daluzongyi', 3, 1
  UNION ALL SELECT 26, '日韩综艺', 'rihanzongyi', 3, 2
  UNION ALL SELECT 27, '港台综艺', 'gangtaizongyi', 3, 3
  UNION ALL SELECT 28, '欧美综艺', 'oumeizongyi', 3, 4
  UNION ALL SELECT 44, '演唱会', 'yanchanghui', 3, 5
  UNION ALL SELECT 64, '儿童儿歌', 'ertongerge', 3, 6
  -- 动漫
  UNION ALL SELECT 29, '国产动漫', 'guochandongman', 4, 1
  UNION ALL SELECT 30, '日韩动漫', 'rihandongman', 4, 2
  UNION ALL SELECT 31, '欧美动漫', 'oumeidongman', 4, 3
  UNION ALL SELECT 42, '港台动漫', 'gangtaidongman', 4, 4
  UNION ALL SELECT 43, '海外动漫', 'haiwaidongman', 4, 5
  -- 伦理片
  UNION ALL SELECT 47, '港台三级', 'gangtaisanji', 20, 1
  UNION ALL SELECT 48, '韩国伦理', 'hanguolunli', 20, 2
  UNION ALL SELECT 49, '西方伦理', 'xifanglunli', 20, 3
  UNION ALL SELECT 50, '日本伦理', 'ribenlunli', 20, 4
  UNION ALL SELECT 51, '两性课堂', 'liangxingketang', 20, 5
  UNION ALL SELECT 52, '写真热舞', 'xiezhenrewu', 20, 6
  -- 体育赛事
  UNION ALL SELECT 39, '篮球', 'lanqiu', 38, 1
  UNION ALL SELECT 45, '足球', 'zuqiu', 38, 2
  -- 短剧
  UNION ALL SELECT 53, '有声动漫', 'youshengdongman', 41, 1
  UNION ALL SELECT 54, '女频恋爱', 'nvpinlianai', 41, 2
  UNION ALL SELECT 55, '反转爽剧', 'fanzhuanshuangju', 41, 3
  UNION ALL SELECT 56, '脑洞悬疑', 'naodongxuanyi', 41, 4
  UNION ALL SELECT 57, '年代穿越', 'niandaichuanyue', 41, 5
  UNION ALL SELECT 58, '古装仙侠', 'guzhuangxianxia', 41, 6
  UNION ALL SELECT 59, '现代都市', 'xiandaidushi', 41, 7
  UNION ALL SELECT 62, '擦边短剧', 'cabianduanju', 41, 8
  UNION ALL SELECT 63, '漫剧', 'manju', 41, 9
) AS s;
