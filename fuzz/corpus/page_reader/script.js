var u = "https:\/\/x.example\/a.js"; window.location = "\x68ttp://b.example/"; // "http://c.example/"
/* x */ s.src=`//d.example/e.js`;