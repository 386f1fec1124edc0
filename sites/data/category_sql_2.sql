-- x站配置分类：整棵分类树，一条语句写入
INSERT INTO `{pre}type` (`type_id`, `type_name`, `type_en`, `type_pid`, `type_sort`, `type_mid`, `type_status`, `type_tpl`, `type_tpl_list`, `type_tpl_detail`, `type_tpl_play`, `type_tpl_down`, `type_extend`)
SELECT s.type_id, s.type_name, s.type_en, s.type_pid, s.type_sort, 1, 1, 'type.html', 'show.html', 'detail.html', 'play.html', 'down.html', '{"class":"","area":"","lang":"","year":"","star":"","director":"","state":"","version":""}'
FROM (
  -- 顶级分类
  SELECT 1 AS type_id, '电影' AS type_name, 'dianying' AS type_en, 0 AS type_pid, 1 AS type_sort
  UNION ALL SELECT 2, '电视剧', 'dianshiju', 0, 2
  UNION ALL SELECT 3, '综艺', 'zongyi', 0, 3
  UNION ALL SELECT 4, '动漫', 'dongman', 0, 4
  UNION ALL SELECT 5, '纪录片', 'jilupian', 0, 5
  UNION ALL SELECT 6, '短剧', 'duanju', 0, 6
  UNION ALL SELECT 7, '体育', 'tiyu', 0, 7
  UNION ALL SELECT 8, '少儿', 'shaoer', 0, 8
  UNION ALL SELECT 9, '音乐', 'yinyue', 0, 9
  UNION ALL SELECT 10, '游戏', 'youxi', 0, 10
  UNION ALL SELECT 11, '知识', 'zhishi', 0, 11
  UNION ALL SELECT 12, '美食', 'meishi', 0, 12
  UNION ALL SELECT 13, '生活', 'shenghuo', 0, 13
  UNION ALL SELECT 14, '预告片', 'yugaopian', 0, 14
  -- 电影
  UNION ALL SELECT 15, '动作片', 'dongzuopian', 1, 1
  UNION ALL SELECT 16, '喜剧片', 'xijupian', 1, 2
  UNION ALL SELECT 17, '爱情片', 'aiqingpian', 1, 3
  UNION ALL SELECT 18, '科幻片', 'kehuanpian', 1, 4
  UNION ALL SELECT 19, '恐怖片', 'kongbupian', 1, 5
  UNION ALL SELECT 20, '剧情片', 'juqingpian', 1, 6
  UNION ALL SELECT 21, '战争片', 'zhanzhengpian', 1, 7
  UNION ALL SELECT 22, '悬疑片', 'xuanyipian', 1, 8
  UNION ALL SELECT 23, '犯罪片', 'fanzuipian', 1, 9
  UNION ALL SELECT 24, '奇幻片', 'qihuanpian', 1, 10
  UNION ALL SELECT 25, '冒险片', 'maoxianpian', 1, 11
  UNION ALL SELECT 26, '惊悚片', 'jingsongpian', 1, 12
  UNION ALL SELECT 27, '武侠片', 'wuxiapian', 1, 13
  UNION ALL SELECT 28, '历史片', 'lishipian', 1, 14
  UNION ALL SELECT 29, '歌舞片', 'gewupian', 1, 15
  UNION ALL SELECT 30, '家庭片', 'jiatingpian', 1, 16
  -- 电视剧
  UNION ALL SELECT 31, '国产剧', 'guochanju', 2, 1
  UNION ALL SELECT 32, '香港剧', 'xianggangju', 2, 2
  UNION ALL SELECT 33, '台湾剧', 'taiwanju', 2, 3
  UNION ALL SELECT 34, '韩国剧', 'hanguoju', 2, 4
  UNION ALL SELECT 35, '日本剧', 'ribenju', 2, 5
  UNION ALL SELECT 36, '美国剧', 'meiguoju', 2, 6
  UNION ALL SELECT 37, '英国剧', 'yingguoju', 2, 7
  UNION ALL SELECT 38, '泰国剧', 'taiguoju', 2, 8
  UNION ALL SELECT 39, '海外剧', 'haiwaiju', 2, 9
  UNION ALL SELECT 40, '古装剧', 'guzhuangju', 2, 10
  UNION ALL SELECT 41, '都市剧', 'dushiju', 2, 11
  UNION ALL SELECT 42, '谍战剧', 'diezhanju', 2, 12
  UNION ALL SELECT 43, '悬疑剧', 'xuanyiju', 2, 13
  UNION ALL SELECT 44, '网络剧', 'wangluoju', 2, 14
  -- 综艺
  UNION ALL SELECT 45, '大陆综艺', 'daluzongyi', 3, 1
  UNION ALL SELECT 46, '港台综艺', 'gangtaizongyi', 3, 2
  UNION ALL SELECT 47, '日韩综艺', 'rihanzongyi', 3, 3
  UNION ALL SELECT 48, '欧美综艺', 'oumeizongyi', 3, 4
  UNION ALL SELECT 49, '真人秀', 'zhenrenxiu', 3, 5
  UNION ALL SELECT 50, '脱口秀', 'tuokouxiu', 3, 6
  UNION ALL SELECT 51, '选秀', 'xuanxiu', 3, 7
  UNION ALL SELECT 52, '晚会', 'wanhui', 3, 8
  -- 动漫
  UNION ALL SELECT 53, '国产动漫', 'guochandongman', 4, 1
  UNION ALL SELECT 54, '日本动漫', 'ribendongman', 4, 2
  UNION ALL SELECT 55, '欧美动漫', 'oumeidongman', 4, 3
  UNION ALL SELECT 56, '韩国动漫', 'hanguodongman', 4, 4
  UNION ALL SELECT 57, '港台动漫', 'gangtaidongman', 4, 5
  UNION ALL SELECT 58, '动画电影', 'donghuadianying', 4, 6
  UNION ALL SELECT 59, '番剧', 'fanju', 4, 7
  UNION ALL SELECT 60, '国创', 'guochuang', 4, 8
  UNION ALL SELECT 61, '特摄', 'teshe', 4, 9
  UNION ALL SELECT 62, '海外动漫', 'haiwaidongman', 4, 10
  -- 纪录片
  UNION ALL SELECT 63, '人文纪录', 'renwenjilu', 5, 1
  UNION ALL SELECT 64, '自然纪录', 'ziranjilu', 5, 2
  UNION ALL SELECT 65, '历史纪录', 'lishijilu', 5, 3
  UNION ALL SELECT 66, '科技纪录', 'kejijilu', 5, 4
  UNION ALL SELECT 67, '军事纪录', 'junshijilu', 5, 5
  UNION ALL SELECT 68, '美食纪录', 'meishijilu', 5, 6
  UNION ALL SELECT 69, '社会纪录', 'shehuijilu', 5, 7
  UNION ALL SELECT 70, '探索纪录', 'tansuojilu', 5, 8
  -- 短剧
  UNION ALL SELECT 71, '都市短剧', 'dushiduanju', 6, 1
  UNION ALL SELECT 72, '古装短剧', 'guzhuangduanju', 6, 2
  UNION ALL SELECT 73, '甜宠短剧', 'tianchongduanju', 6, 3
  UNION ALL SELECT 74, '逆袭短剧', 'nixiduanju', 6, 4
  UNION ALL SELECT 75, '穿越短剧', 'chuanyueduanju', 6, 5
  UNION ALL SELECT 76, '重生短剧', 'chongshengduanju', 6, 6
  UNION ALL SELECT 77, '战神短剧', 'zhanshenduanju', 6, 7
  UNION ALL SELECT 78, '悬疑短剧', 'xuanyiduanju', 6, 8
  UNION ALL SELECT 79, '家庭短剧', 'jiatingduanju', 6, 9
  UNION ALL SELECT 80, '萌宝短剧', 'mengbaoduanju', 6, 10
  -- 体育
  UNION ALL SELECT 81, '足球', 'zuqiu', 7, 1
  UNION ALL SELECT 82, '篮球', 'lanqiu', 7, 2
  UNION ALL SELECT 83, '网球', 'wangqiu', 7, 3
  UNION ALL SELECT 84, '斯诺克', 'sinuoke', 7, 4
  UNION ALL SELECT 85, '排球', 'paiqiu', 7, 5
  UNION ALL SELECT 86, '乒乓球', 'pingpangqiu', 7, 6
  UNION ALL SELECT 87, '赛车', 'saiche', 7, 7
  UNION ALL SELECT 88, '格斗', 'gedou', 7, 8
  -- 少儿
  UNION ALL SELECT 89, '儿歌', 'erge', 8, 1
  UNION ALL SELECT 90, '早教', 'zaojiao', 8, 2
  UNION ALL SELECT 91, '益智', 'yizhi', 8, 3
  UNION ALL SELECT 92, '亲子', 'qinzi', 8, 4
  UNION ALL SELECT 93, '绘本故事', 'huibengushi', 8, 5
  UNION ALL SELECT 94, '少儿英语', 'shaoeryingyu', 8, 6
  UNION ALL SELECT 95, '手工', 'shougong', 8, 7
  UNION ALL SELECT 96, '少儿动画', 'shaoerdonghua', 8, 8
) AS s;
